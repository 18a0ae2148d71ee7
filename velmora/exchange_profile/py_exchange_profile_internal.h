// What the source files of ExchangeProfile share: the C-level entries each
// file defines, the Python methods of the queries, and the small conversions
// the queries and their methods both use.
#pragma once

#include <Python.h>

#include "py_exchange_profile.h"
#include "venuecal_state.h"

#include "calendar/active_profile.h"
#include "calendar/session_records.h"

#include <cmath>
#include <cstdint>

namespace venuecal::profile {

inline ExchangeProfileObject *as_profile(PyObject *self) { return reinterpret_cast<ExchangeProfileObject *>(self); }
inline PyObject *as_object(ExchangeProfileObject *self) { return reinterpret_cast<PyObject *>(self); }

// The object's profile record, or null with the no-record ValueError (an
// object made by bare allocation and never bound).
inline exchange_profile_t *record_of(ExchangeProfileObject *self) {
    exchange_profile_t *record = self->header;
    if (record == nullptr) raise_no_record(as_object(self));
    return record;
}

// ---- conversions shared by the entries and the methods ----

// Seconds of the day of a datetime.time or the time fields of a
// datetime.datetime: the fraction formed as whole nanoseconds, divided in
// double precision.
inline double seconds_of_time(int hour, int minute, int second, int microsecond) {
    const int64_t nanoseconds = int64_t{microsecond} * 1000;
    return static_cast<double>(hour * 3600 + minute * 60 + second) + static_cast<double>(nanoseconds) / 1e9;
}

inline double seconds_of_pytime(PyObject *time) {
    return seconds_of_time(PyDateTime_TIME_GET_HOUR(time), PyDateTime_TIME_GET_MINUTE(time),
                           PyDateTime_TIME_GET_SECOND(time), PyDateTime_TIME_GET_MICROSECOND(time));
}

inline double seconds_of_pydatetime(PyObject *datetime) {
    return seconds_of_time(PyDateTime_DATE_GET_HOUR(datetime), PyDateTime_DATE_GET_MINUTE(datetime),
                           PyDateTime_DATE_GET_SECOND(datetime), PyDateTime_DATE_GET_MICROSECOND(datetime));
}

// Seconds of the local day of unix seconds at the active offset, in
// [0, 86400) for a finite time (NaN otherwise), before 1970 as well.
inline double local_seconds_of_day(double unix_ts) {
    const double local = active_tz_offset() + unix_ts;
    return local - 86400.0 * std::floor(local / 86400.0);
}

// Trading seconds of the active session up to seconds of the day.
inline double elapsed(double seconds_of_day) {
    return velmora::calendar::elapsed_trading_of(EX_PROFILE, seconds_of_day);
}

// The day a datetime.date (datetime, SessionDate) holds, as a date key.
inline session_date_t date_key(PyObject *date) {
    session_date_t key{};
    key.year = static_cast<uint16_t>(PyDateTime_GET_YEAR(date));
    key.month = static_cast<uint8_t>(PyDateTime_GET_MONTH(date));
    key.day = static_cast<uint8_t>(PyDateTime_GET_DAY(date));
    return key;
}

// Whether the object's own phase resolver puts seconds of the day in the
// continuous session (the whole code compared); 0 with the no-record error
// for an unbound object.
inline int phase_at_seconds(ExchangeProfileObject *self, double seconds_of_day) {
    const exchange_profile_t *record = record_of(self);
    return record != nullptr && record->resolve_session_phase(seconds_of_day) == SESSION_PHASE_CONTINUOUS;
}

// ---- C-level entries (the table's order) ----

// py_exchange_profile_bind.cpp
PyObject *c_new_bound_instance();
PyObject *c_from_header(exchange_profile_t *profile);
void c_listener_adapter(exchange_profile_t *old_profile, exchange_profile_t *new_profile, void *user_data);
void c_bind(ExchangeProfileObject *self, exchange_profile_t *profile);

// py_exchange_profile_queries.cpp
int c_time_in_market_session(ExchangeProfileObject *self, PyObject *time);
int c_timestamp_in_market_session(ExchangeProfileObject *self, double unix_ts);
int c_timestamp_in_auction_session(ExchangeProfileObject *self, double unix_ts);
PyObject *c_trade_calendar(ExchangeProfileObject *self, PyObject *start_date, PyObject *end_date);
int c_is_trading_day(ExchangeProfileObject *self, PyObject *date);
PyObject *c_timestamp_to_datetime(ExchangeProfileObject *self, double unix_ts);
PyObject *c_timestamp_to_date(ExchangeProfileObject *self, double unix_ts);
double c_time_to_seconds(ExchangeProfileObject *self, PyObject *time, int break_adjusted);
double c_timestamp_to_seconds(ExchangeProfileObject *self, double unix_ts, int break_adjusted);
double c_break_adjusted(ExchangeProfileObject *self, double elapsed_seconds);
double c_trading_time_between(ExchangeProfileObject *self, PyObject *start_time, PyObject *end_time);
PyObject *c_trading_days_before(ExchangeProfileObject *self, PyObject *date, size_t days);
PyObject *c_trading_days_after(ExchangeProfileObject *self, PyObject *date, size_t days);
int64_t c_trading_days_between(ExchangeProfileObject *self, PyObject *start_date, PyObject *end_date);
PyObject *c_nearest_trading_date(ExchangeProfileObject *self, PyObject *date, int previous);

// ---- Python methods of the queries (py_exchange_profile_query_methods.cpp) ----

PyObject *trade_calendar(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *resolve_auction_phase(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *resolve_session_phase(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *resolve_session_type(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *timestamp_to_datetime(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *time_to_seconds(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *timestamp_to_seconds(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *break_adjusted(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *trading_time_between(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *is_market_session(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *is_auction_session(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *trading_days_before(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *trading_days_after(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *trading_days_between(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *nearest_trading_date(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);
PyObject *is_trading_day(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames);

} // namespace venuecal::profile
