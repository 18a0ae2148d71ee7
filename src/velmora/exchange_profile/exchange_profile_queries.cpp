// The session and calendar queries of ExchangeProfile at C level (entries 4
// to 18 of its table).
//
// Which profile a query reads is part of its contract: the object's own
// record gives the phase resolvers, the session length of entry 14 and the
// zone label of entry 9; the active profile (EX_PROFILE) gives the UTC
// offset, the session start and breaks behind elapsed trading seconds, and
// the calendar cache behind every trading-day lookup.
#include "exchange_profile/exchange_profile_internal.h"

#include <cmath>

#include "calendar/active_profile.h"
#include "calendar/date_compare.h"
#include "calendar/session_clock.h"
#include "calendar/session_date.h"
#include "calendar/trade_calendar.h"
#include "calendar/trading_days.h"
#include "dates/civil_day.h"
#include "dates/date_ordinal.h"
#include "pyapi/arg_errors.h"
#include "pyapi/ref.h"

using py::Ref;

namespace venuecal {

namespace {

bool is_time(PyObject *obj, const char *name) {
    return py::check_arg_type(obj, PyDateTimeAPI->TimeType, name, false);
}

bool is_date(PyObject *obj, const char *name) {
    return py::check_arg_type(obj, PyDateTimeAPI->DateType, name, false);
}

bool is_datetime(PyObject *obj, const char *name) {
    return py::check_arg_type(obj, PyDateTimeAPI->DateTimeType, name, false);
}

// Whether the object's phase resolver puts seconds of the day in a call
// auction; 0 with the no-record error for an unbound object.
int auction_at_seconds(ExchangeProfileObject *self, double seconds_of_day) {
    const exchange_profile_t *record = profile_record(self);
    if (record == nullptr) return 0;
    const int phase = record->resolve_session_phase(seconds_of_day);
    return phase == SESSION_PHASE_OPEN_AUCTION || phase == SESSION_PHASE_CLOSE_AUCTION;
}

// ValueError "unix_ts: <float repr> out of range.".
PyObject *raise_unix_out_of_range(double unix_ts) {
    Ref text = Ref::steal(PyFloat_FromDouble(unix_ts));
    if (!text) return nullptr;
    PyErr_Format(PyExc_ValueError, "unix_ts: %R out of range.", text.get());
    return nullptr;
}

// The key a new SessionDate made from the date would hold: the day and the
// session type the active profile gives it.
session_date_t resolved_key(PyObject *date) {
    session_date_t key = day_of_pydate(date);
    c_ex_profile_session_date_init(&key, key.year, key.month, key.day);
    return key;
}

// A trading-day step as a new date; RuntimeError naming the routine when it
// gives no result (no step, an empty calendar, a day before the calendar, a
// step off the ends of the calendar of days).
PyObject *step_result(int status, const session_date_t &day, const char *routine) {
    if (status != 0) return raise_routine_failed(routine, status);
    return pydate_of(day);
}

// Seconds of the day of the time fields: the fraction formed as whole
// nanoseconds, divided in double precision.
double seconds_of_time(int hour, int minute, int second, int microsecond) {
    const int64_t nanoseconds = int64_t{microsecond} * 1000;
    return static_cast<double>(hour * 3600 + minute * 60 + second) + static_cast<double>(nanoseconds) / 1e9;
}

} // namespace

// ---- conversions shared with the Python methods ----

exchange_profile_t *profile_record(ExchangeProfileObject *self) {
    exchange_profile_t *record = self->header;
    if (record == nullptr) raise_no_record(as_object(self));
    return record;
}

double seconds_of_pytime(PyObject *time) {
    return seconds_of_time(PyDateTime_TIME_GET_HOUR(time), PyDateTime_TIME_GET_MINUTE(time),
                           PyDateTime_TIME_GET_SECOND(time), PyDateTime_TIME_GET_MICROSECOND(time));
}

double seconds_of_pydatetime(PyObject *datetime) {
    return seconds_of_time(PyDateTime_DATE_GET_HOUR(datetime), PyDateTime_DATE_GET_MINUTE(datetime),
                           PyDateTime_DATE_GET_SECOND(datetime), PyDateTime_DATE_GET_MICROSECOND(datetime));
}

double local_seconds_of_day(double unix_ts) {
    const double local = active_tz_offset() + unix_ts;
    return local - 86400.0 * std::floor(local / 86400.0);
}

double elapsed(double seconds_of_day) { return velmora::calendar::elapsed_trading_of(EX_PROFILE, seconds_of_day); }

int phase_at_seconds(ExchangeProfileObject *self, double seconds_of_day) {
    const exchange_profile_t *record = profile_record(self);
    return record != nullptr && record->resolve_session_phase(seconds_of_day) == SESSION_PHASE_CONTINUOUS;
}

// ---- C-level entries ----

int c_time_in_market_session(ExchangeProfileObject *self, PyObject *time) {
    if (!is_time(time, "t")) return 0;
    return phase_at_seconds(self, seconds_of_pytime(time));
}

int c_timestamp_in_market_session(ExchangeProfileObject *self, double unix_ts) {
    return phase_at_seconds(self, local_seconds_of_day(unix_ts));
}

int c_timestamp_in_auction_session(ExchangeProfileObject *self, double unix_ts) {
    return auction_at_seconds(self, local_seconds_of_day(unix_ts));
}

PyObject *c_trade_calendar(ExchangeProfileObject *, PyObject *start_date, PyObject *end_date) {
    if (!is_date(start_date, "start_date") || !is_date(end_date, "end_date")) return nullptr;
    const session_date_t start = resolved_key(start_date);
    const session_date_t end = resolved_key(end_date);
    session_date_range_t *range = c_ex_profile_trade_calendar_between(&start, &end);
    if (range == nullptr) Py_RETURN_NONE;
    // The range owns the record from here, also when it cannot be made.
    return session_date_range_vtable.c_from_header(range, 1);
}

int c_is_trading_day(ExchangeProfileObject *, PyObject *date) {
    if (!is_date(date, "market_date")) return 0;
    const session_date_t key = day_of_pydate(date);
    return c_ex_profile_is_trading_day(&key);
}

PyObject *c_timestamp_to_datetime(ExchangeProfileObject *self, double unix_ts) {
    velmora::calendar::LocalDay local;
    if (!velmora::calendar::split_local_day(unix_ts, active_tz_offset(), local)) return raise_unix_out_of_range(unix_ts);
    session_date_t day;
    velmora::calendar::set_civil_day(local.ordinal, day);
    // The wall clock as a session time holds it: nanoseconds truncated.
    const uint32_t nanosecond = static_cast<uint32_t>(local.fraction * 1e9);
    const auto s = local.whole_seconds;
    PyObject *zone = self->time_zone != nullptr ? self->time_zone : Py_None;
    return PyDateTimeAPI->DateTime_FromDateAndTime(day.year, day.month, day.day, static_cast<int>(s / 3600),
                                                   static_cast<int>(s % 3600 / 60), static_cast<int>(s % 60),
                                                   static_cast<int>(nanosecond / 1000u), zone,
                                                   PyDateTimeAPI->DateTimeType);
}

PyObject *c_timestamp_to_date(ExchangeProfileObject *, double unix_ts) {
    velmora::calendar::LocalDay local;
    if (!velmora::calendar::split_local_day(unix_ts, active_tz_offset(), local)) return raise_unix_out_of_range(unix_ts);
    session_date_t day;
    velmora::calendar::set_civil_day(local.ordinal, day);
    return pydate_of(day);
}

double c_time_to_seconds(ExchangeProfileObject *, PyObject *time, int break_adjusted) {
    if (!is_time(time, "t")) return 0.0;
    const double seconds = seconds_of_pytime(time);
    return break_adjusted ? elapsed(seconds) : seconds;
}

double c_timestamp_to_seconds(ExchangeProfileObject *, double unix_ts, int break_adjusted) {
    const double seconds = local_seconds_of_day(unix_ts);
    return break_adjusted ? elapsed(seconds) : seconds;
}

double c_break_adjusted(ExchangeProfileObject *, double elapsed_seconds) { return elapsed(elapsed_seconds); }

double c_trading_time_between(ExchangeProfileObject *self, PyObject *start_time, PyObject *end_time) {
    if (!is_datetime(start_time, "start_time") || !is_datetime(end_time, "end_time")) return 0.0;
    const exchange_profile_t *record = profile_record(self);
    if (record == nullptr) return 0.0;
    const session_date_t start = day_of_pydate(start_time);
    const session_date_t end = day_of_pydate(end_time);
    double day_part = 0.0;
    if (!velmora::calendar::same_day(start, end)) {
        int64_t days = 0;
        if (const session_date_range_t *cache = EX_TRADE_CALENDAR_CACHE; cache != nullptr) {
            const int64_t i = c_ex_profile_calendar_locate(&start, cache);
            const int64_t j = c_ex_profile_calendar_locate(&end, cache);
            if (i >= 0 && j >= 0) days = j - i;
        } else {
            days = static_cast<int64_t>(c_ex_profile_date_to_ordinal(&end)) -
                   static_cast<int64_t>(c_ex_profile_date_to_ordinal(&start));
        }
        day_part = static_cast<double>(days) * record->session_length_seconds;
    }
    const double within_days = elapsed(seconds_of_pydatetime(end_time)) - elapsed(seconds_of_pydatetime(start_time));
    return day_part + within_days;
}

PyObject *c_trading_days_before(ExchangeProfileObject *, PyObject *date, size_t days) {
    if (!is_date(date, "market_date")) return nullptr;
    const session_date_t key = day_of_pydate(date);
    session_date_t out{};
    const int status = c_ex_profile_trading_days_before(&key, days, &out);
    return step_result(status, out, "c_ex_profile_trading_days_before");
}

PyObject *c_trading_days_after(ExchangeProfileObject *, PyObject *date, size_t days) {
    if (!is_date(date, "market_date")) return nullptr;
    const session_date_t key = day_of_pydate(date);
    session_date_t out{};
    const int status = c_ex_profile_trading_days_after(&key, days, &out);
    return step_result(status, out, "c_ex_profile_trading_days_after");
}

int64_t c_trading_days_between(ExchangeProfileObject *, PyObject *start_date, PyObject *end_date) {
    if (!is_date(start_date, "start_date") || !is_date(end_date, "end_date")) return 0;
    const session_date_t start = day_of_pydate(start_date);
    const session_date_t end = day_of_pydate(end_date);
    int64_t count = 0;
    const int status = c_ex_profile_trading_days_between(&start, &end, &count);
    if (status != 0) {
        raise_routine_failed("c_ex_profile_trading_days_between", status);
        return 0;
    }
    return count;
}

PyObject *c_nearest_trading_date(ExchangeProfileObject *, PyObject *date, int previous) {
    if (!is_date(date, "market_date")) return nullptr;
    const session_date_t key = day_of_pydate(date);
    session_date_t out{};
    if (c_ex_profile_nearest_trading_date(&key, previous != 0, &out) != 0) {
        PyErr_Format(PyExc_ValueError, "Can not locate a nearest trading date for %S", date);
        return nullptr;
    }
    return pydate_of(out);
}

} // namespace venuecal
