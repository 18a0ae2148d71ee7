// What SessionDate and SessionDateEx share: reading the day of a
// datetime.date, day numbers of unix times at the active offset, stepping a
// record by a signed count of days, the trading days between two records,
// and the messages these raise.
#pragma once

#include <Python.h>

#include "session_date_range.h"
#include "venuecal_state.h"

#include "calendar/date_ordinal.h"
#include "calendar/date_stepping.h"
#include "calendar/trade_calendar.h"
#include "pyapi/ref.h"

#include <cmath>
#include <cstdint>

namespace venuecal::dates {

inline constexpr uint32_t kNoOrdinal = 4294967295u; // -1 in unsigned 32 bits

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

// ValueError "Resulting date out of range for <class> <sign> timedelta: <delta>".
inline PyObject *raise_step_out_of_range(PyObject *self, const char *sign, PyObject *delta) {
    py::Ref name = py::Ref::steal(PyType_GetName(Py_TYPE(self)));
    if (!name) return nullptr;
    PyErr_Format(PyExc_ValueError, "Resulting date out of range for %U %s timedelta: %S", name.get(), sign, delta);
    return nullptr;
}

// The SessionDateRange of the trading days from `start` to `end` (the
// calendar days without a cached calendar), or None when the calendar
// routine gives no range.
inline PyObject *range_between(const session_date_t *start, const session_date_t *end) {
    session_date_range_t *range = c_ex_profile_trade_calendar_between(start, end);
    if (range == nullptr) Py_RETURN_NONE;
    // The range owns the record from here, also when it cannot be made.
    return session_date_range_vtable.c_from_header(range, 1);
}

} // namespace venuecal::dates
