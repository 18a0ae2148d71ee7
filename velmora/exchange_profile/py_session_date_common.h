// What SessionDate and SessionDateEx share: reading the day of a
// datetime.date, making, copying and stepping records, day numbers of unix
// times at the active offset, the trading days between two records, the
// lifetime of their objects and the messages these raise.
#pragma once

#include <Python.h>

#include "py_session_date_range.h"
#include "record_keeper.h"
#include "venuecal_state.h"

#include "dates/date_ordinal.h"
#include "dates/date_stepping.h"
#include "calendar/session_date.h"
#include "calendar/trade_calendar.h"
#include "pyapi/arg_errors.h"
#include "pyapi/override.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace venuecal::dates {

inline constexpr uint32_t kNoOrdinal = 4294967295u; // -1 in unsigned 32 bits

// ---- days and records ----

// The calendar day a datetime.date (or datetime, or SessionDate) holds in its
// own date fields, as a key record of session type 0.
inline session_date_t day_of_pydate(PyObject *date) {
    session_date_t key{};
    key.year = static_cast<uint16_t>(PyDateTime_GET_YEAR(date));
    key.month = static_cast<uint8_t>(PyDateTime_GET_MONTH(date));
    key.day = static_cast<uint8_t>(PyDateTime_GET_DAY(date));
    return key;
}

// A plain datetime.date of the record's day; the date type's ValueError for
// an invalid record.
inline PyObject *pydate_of(const session_date_t &record) {
    return PyDateTimeAPI->Date_FromDate(record.year, record.month, record.day, PyDateTimeAPI->DateType);
}

// Year, month and day arguments in their C widths (16, 8 and 8 bits
// unsigned), with the standard OverflowError for values outside them.
inline bool day_from_args(PyObject *year, PyObject *month, PyObject *day, session_date_t *out) {
    return py::to_c_int(year, &out->year, "uint16_t") && py::to_c_int(month, &out->month, "uint8_t") &&
           py::to_c_int(day, &out->day, "uint8_t");
}

// A new zeroed record, or null with MemoryError naming `cls`.
inline session_date_t *new_zeroed_record(PyTypeObject *cls) {
    auto *record = static_cast<session_date_t *>(std::calloc(1, sizeof(session_date_t)));
    if (record == nullptr) venuecal::raise_alloc_failed(cls);
    return record;
}

// A new record of the day with the session type the active profile
// resolves, or null with MemoryError naming `cls`.
inline session_date_t *new_resolved_record(PyTypeObject *cls, const session_date_t &day) {
    session_date_t *record = c_ex_profile_session_date_new(day.year, day.month, day.day);
    if (record == nullptr) venuecal::raise_alloc_failed(cls);
    return record;
}

// A new record holding a copy of the whole `source` (session type included),
// or null with MemoryError naming `cls`.
inline session_date_t *copy_of(PyTypeObject *cls, const session_date_t &source) {
    session_date_t *copy = new_zeroed_record(cls);
    if (copy != nullptr) *copy = source;
    return copy;
}

// A new record filled by a calendar routine (`fill`, called with the record,
// giving its status), or null with MemoryError naming `cls` or RuntimeError
// "<routine> failed with err code: <status>".
template <class Fill>
session_date_t *new_filled_record(PyObject *cls, const char *routine, Fill fill) {
    session_date_t *record = new_zeroed_record(reinterpret_cast<PyTypeObject *>(cls));
    if (record == nullptr) return nullptr;
    const int status = fill(record);
    if (status == 0) return record;
    std::free(record);
    venuecal::raise_routine_failed(routine, status);
    return nullptr;
}

// The record a `from_unix(unix_ts)` class method wraps: the day of the unix
// time at the active offset, its session type resolved.
inline session_date_t *record_from_unix(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"unix_ts"};
    static constexpr py::Signature kSignature{"from_unix", kNames, 1};
    double unix_ts = 0.0;
    if (!py::bind_double(kSignature, args, nargs, kwnames, &unix_ts)) return nullptr;
    return new_filled_record(cls, "c_ex_profile_session_date_from_unix", [unix_ts](session_date_t *record) {
        return c_ex_profile_session_date_from_unix(unix_ts, record);
    });
}

// The record a `from_ordinal(ordinal)` class method wraps: the day only, so
// its session type stays 0 (NON_TRADING).
inline session_date_t *record_from_ordinal(PyObject *cls, PyObject *const *args, Py_ssize_t nargs,
                                           PyObject *kwnames) {
    static constexpr const char *kNames[] = {"ordinal"};
    static constexpr py::Signature kSignature{"from_ordinal", kNames, 1};
    PyObject *ordinal_obj;
    uint32_t ordinal = 0;
    if (!py::bind(kSignature, args, nargs, kwnames, &ordinal_obj) || !py::to_c_int(ordinal_obj, &ordinal, "uint32_t")) {
        return nullptr;
    }
    return new_filled_record(cls, "c_ex_profile_date_from_ordinal", [ordinal](session_date_t *record) {
        return c_ex_profile_date_from_ordinal(ordinal, record);
    });
}

// The datetime.date argument `dt` of `function` (borrowed), or null with
// TypeError (None refused).
inline PyObject *date_arg(const char *function, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"dt"};
    const py::Signature signature{function, kNames, 1};
    PyObject *dt;
    if (!py::bind(signature, args, nargs, kwnames, &dt)) return nullptr;
    if (!py::check_arg_type(dt, PyDateTimeAPI->DateType, "dt", false)) return nullptr;
    return dt;
}

// ---- day numbers ----

// The local day number of a unix time at the active offset, computed in
// floating point so that no out-of-range value is ever converted to an
// integer: kNoOrdinal outside 1..3652059 (infinities included). NaN is
// reported through `is_nan` and gives 0.
inline uint32_t unix_to_ordinal(double unix_ts, bool *is_nan) {
    const double day = std::floor((active_tz_offset() + unix_ts) / 86400.0) +
                       static_cast<double>(SESSION_ORDINAL_UNIX_EPOCH);
    *is_nan = std::isnan(day);
    if (*is_nan) return 0;
    if (day < static_cast<double>(SESSION_ORDINAL_MIN) || day > static_cast<double>(SESSION_ORDINAL_MAX)) {
        return kNoOrdinal;
    }
    return static_cast<uint32_t>(day);
}

// Saturday or Sunday for a day number (ordinal 1 is a Monday); false for 0.
inline bool ordinal_is_weekend(uint32_t ordinal) {
    if (ordinal == 0) return false;
    const uint32_t weekday = (ordinal - 1u) % 7u;
    return weekday == 5u || weekday == 6u;
}

// ---- stepping ----

// The unsigned magnitude of a signed count, without overflowing at the
// most negative value.
inline uint64_t magnitude(int64_t count) {
    return count < 0 ? 0u - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
}

// Steps `source` forward by `days` (backward when negative) into `out`; the
// calendar routine's status.
inline int step_days(const session_date_t *source, int64_t days, session_date_t *out) {
    return days >= 0 ? c_ex_profile_days_after(source, magnitude(days), out)
                     : c_ex_profile_days_before(source, magnitude(days), out);
}

// The record of `add_days(days)`: a new record `days` from `source`, by
// c_ex_profile_days_after for days >= 1 and c_ex_profile_days_before by
// -days otherwise; null with MemoryError naming `cls`, or RuntimeError
// "<routine> failed with err code: <status>" when the step fails.
inline session_date_t *record_days_from(PyTypeObject *cls, const session_date_t *source, int64_t days) {
    session_date_t *result = new_zeroed_record(cls);
    if (result == nullptr) return nullptr;
    const bool forward = days >= 1;
    const int status = forward ? c_ex_profile_days_after(source, magnitude(days), result)
                               : c_ex_profile_days_before(source, magnitude(days), result);
    if (status == 0) return result;
    std::free(result);
    venuecal::raise_routine_failed(forward ? "c_ex_profile_days_after" : "c_ex_profile_days_before", status);
    return nullptr;
}

// ValueError "Resulting date out of range for <class> <sign> timedelta: <delta>".
inline PyObject *raise_step_out_of_range(PyObject *self, const char *sign, PyObject *delta) {
    py::Ref name = py::Ref::steal(PyType_GetName(Py_TYPE(self)));
    if (!name) return nullptr;
    PyErr_Format(PyExc_ValueError, "Resulting date out of range for %U %s timedelta: %S", name.get(), sign, delta);
    return nullptr;
}

// The record of `self <sign> delta`: steps `source` by `days` into `result`,
// a new zeroed record handed over here (null when none could be had), and
// gives it back; else frees it and returns null with the out-of-range
// ValueError.
inline session_date_t *step_for_delta(session_date_t *result, const session_date_t *source, int64_t days,
                                      PyObject *self, const char *sign, PyObject *delta) {
    if (result != nullptr && step_days(source, days, result) == 0) return result;
    std::free(result);
    raise_step_out_of_range(self, sign, delta);
    return nullptr;
}

// ---- ranges ----

// The SessionDateRange of the trading days from `start` to `end` (the
// calendar days without a cached calendar), or None when the calendar
// routine gives no range.
inline PyObject *range_between(const session_date_t *start, const session_date_t *end) {
    session_date_range_t *range = c_ex_profile_trade_calendar_between(start, end);
    if (range == nullptr) Py_RETURN_NONE;
    // The range owns the record from here, also when it cannot be made.
    return session_date_range_vtable.c_from_header(range, 1);
}

// ---- text ----

// "<class name>(YYYY-MM-DD)" of the record's day, the bound text form.
inline PyObject *repr_of(PyObject *self, const session_date_t &record) {
    py::Ref name = py::Ref::steal(PyType_GetName(Py_TYPE(self)));
    if (!name) return nullptr;
    char day[32];
    std::snprintf(day, sizeof day, "%04u-%02u-%02u", unsigned{record.year}, unsigned{record.month},
                  unsigned{record.day});
    return PyUnicode_FromFormat("<%U>(%s)", name.get(), day);
}

// ---- objects ----
// Both classes lay out `header`, `owner` and `keeper` (record_keeper.h).

// Gives `self` its record with the keeper it lies in (borrowed; null for a
// record kept alive elsewhere), dropping a keeper it held before.
template <class DateObject>
void attach_record(DateObject *self, session_date_t *header, int owner, PyObject *keeper) {
    self->header = header;
    self->owner = owner;
    py::assign(self->keeper, keeper);
}

// Lets go of the record: the object reads none from here, and the record
// goes with the last holder of its keeper.
template <class DateObject>
void release_record(DateObject *self) {
    self->header = nullptr;
    self->owner = 0;
    Py_CLEAR(self->keeper);
}

// A method that C code calls through a class's table: a Python subclass's
// override of `name` when there is one, else `impl`, the class's own C method
// of that name (taking no arguments).
inline PyObject *call_overridable(PyObject *self, PyTypeObject *type, const char *name, PyCFunction impl) {
    py::Ref override = py::find_override(self, type, name, reinterpret_cast<void *>(impl));
    if (override) return PyObject_CallNoArgs(override.get());
    if (PyErr_Occurred()) return nullptr;
    return impl(self, nullptr);
}

} // namespace venuecal::dates
