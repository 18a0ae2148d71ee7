// What the source files of ExchangeProfile share: the C-level entries each
// file defines, the Python methods of the queries, and the small conversions
// the queries and their methods both use.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "exchange_profile/venuecal_internal.h"

namespace venuecal {

inline ExchangeProfileObject *as_profile(PyObject *self) { return reinterpret_cast<ExchangeProfileObject *>(self); }
inline PyObject *as_object(ExchangeProfileObject *self) { return reinterpret_cast<PyObject *>(self); }

// The object's profile record, or null with the no-record ValueError (an
// object made by bare allocation and never bound).
exchange_profile_t *profile_record(ExchangeProfileObject *self);

// ---- conversions shared by the entries and the methods (exchange_profile_queries.cpp) ----

// Seconds of the day of a datetime.time or the time fields of a
// datetime.datetime: the fraction formed as whole nanoseconds, divided in
// double precision.
double seconds_of_pytime(PyObject *time);
double seconds_of_pydatetime(PyObject *datetime);

// Seconds of the local day of unix seconds at the active offset, in
// [0, 86400) for a finite time (NaN otherwise), before 1970 as well.
double local_seconds_of_day(double unix_ts);

// Trading seconds of the active session up to seconds of the day.
double elapsed(double seconds_of_day);

// Whether the object's own phase resolver puts seconds of the day in the
// continuous session (the whole code compared); 0 with the no-record error
// for an unbound object.
int phase_at_seconds(ExchangeProfileObject *self, double seconds_of_day);

// ---- C-level entries (the table's order) ----

// exchange_profile_bind.cpp
PyObject *c_new_bound_instance();
PyObject *c_from_header(exchange_profile_t *profile);
void c_listener_adapter(exchange_profile_t *old_profile, exchange_profile_t *new_profile, void *user_data);
void c_bind(ExchangeProfileObject *self, exchange_profile_t *profile);

// exchange_profile_queries.cpp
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

// ---- Python methods of the queries (exchange_profile_query_methods.cpp) ----

PyObject *exchange_profile_trade_calendar(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                          PyObject *kwnames);
PyObject *exchange_profile_resolve_auction_phase(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                                 PyObject *kwnames);
PyObject *exchange_profile_resolve_session_phase(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                                 PyObject *kwnames);
PyObject *exchange_profile_resolve_session_type(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                                PyObject *kwnames);
PyObject *exchange_profile_timestamp_to_datetime(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                                 PyObject *kwnames);
PyObject *exchange_profile_time_to_seconds(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                           PyObject *kwnames);
PyObject *exchange_profile_timestamp_to_seconds(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                                PyObject *kwnames);
PyObject *exchange_profile_break_adjusted(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                          PyObject *kwnames);
PyObject *exchange_profile_trading_time_between(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                                PyObject *kwnames);
PyObject *exchange_profile_is_market_session(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                             PyObject *kwnames);
PyObject *exchange_profile_is_auction_session(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                              PyObject *kwnames);
PyObject *exchange_profile_trading_days_before(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                               PyObject *kwnames);
PyObject *exchange_profile_trading_days_after(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                              PyObject *kwnames);
PyObject *exchange_profile_trading_days_between(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                                PyObject *kwnames);
PyObject *exchange_profile_nearest_trading_date(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                                PyObject *kwnames);
PyObject *exchange_profile_is_trading_day(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                          PyObject *kwnames);

} // namespace venuecal
