// The Python methods of ExchangeProfile's queries: argument conversion, the
// precondition checks that run while assertions are enabled (the
// interpreter's __debug__ at import), then the C-level entries.
#include "exchange_profile/exchange_profile_internal.h"

#include "calendar/session_date.h"
#include "pyapi/arg_errors.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"

using py::Ref;

namespace venuecal {

namespace {

// Every entry below reaches its profile object through this cast of the method's self.
ExchangeProfileObject *self_of(PyObject *self) { return as_profile(self); }

// A number in the sense of the queries: an int or a float, subclasses (bool)
// included.
bool is_number(PyObject *obj) { return PyLong_Check(obj) || PyFloat_Check(obj); }

// Binds the one argument of a query method (borrowed), or null with TypeError.
PyObject *one_arg(const py::Signature<1> &signature, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    // Read only when py::bind reports success. The value is borrowed from the call's arguments, so
    // no caller decrefs it; on failure bind's TypeError stays pending and callers only test for
    // null.
    PyObject *value;
    return py::bind(signature, args, nargs, kwnames, &value) ? value : nullptr;
}

// Keyword names of the queries in positional order. A signature's slot() maps a name back to its
// index into the bound values array, so kStartEndDate's "end_date" is index 1.
constexpr const char *kUnixTs[] = {"unix_ts"};
constexpr const char *kTimestamp[] = {"timestamp"};
constexpr const char *kMarketDate[] = {"market_date"};
constexpr const char *kSessionTime[] = {"session_time"};
constexpr const char *kStartEndDate[] = {"start_date", "end_date"};
constexpr const char *kDateAndDays[] = {"market_date", "days"};
constexpr const char *kSecondsArgs[] = {"t", "break_adjusted"}; // break_adjusted defaults to True

// Wraps a flag entry's result: its pending error, or the bool.
PyObject *flag_result(int flag) {
    // A flag entry reports failure by leaving an exception pending, not through its return value,
    // so the error state is tested first: a 0 returned with a TypeError pending becomes null, not
    // False.
    if (PyErr_Occurred()) return nullptr;
    // Any non-zero flag becomes True.
    return PyBool_FromLong(flag);
}

// The float entries can return 0.0 as a real answer, so 0.0 alone is ambiguous. Only 0.0 with a
// pending exception counts as failure; any other value is returned without looking at the error
// state.
PyObject *float_result(double value) {
    if (value == 0.0 && PyErr_Occurred()) return nullptr;
    return PyFloat_FromDouble(value);
}

// The __name__ of an object's class, for the "Unsupported type" messages.
PyObject *raise_unsupported(const char *what, PyObject *obj) {
    // For example, a str passed as session_time gives "Unsupported type for session_time: str".
    PyErr_Format(PyExc_TypeError, "Unsupported type for %s: %s", what, py::short_type_name(Py_TYPE(obj)));
    return nullptr;
}

// Reached by the timestamp queries after numbers, times and datetimes are ruled out. %S applies
// str() to the type object, so a str argument shows as "<class 'str'>".
PyObject *raise_invalid_timestamp(PyObject *timestamp) {
    PyErr_Format(PyExc_TypeError, "Invalid timestamp type %S, except a datetime, time or numeric.",
                 reinterpret_cast<PyObject *>(Py_TYPE(timestamp)));
    return nullptr;
}

// AssertionError "<str of value><suffix>".
PyObject *raise_check_failed(PyObject *value, const char *suffix) {
    // %S applies str() to the value, so a time of 09:00 yields "09:00:00 not in trading session".
    PyErr_Format(PyExc_AssertionError, "%S%s", value, suffix);
    return nullptr;
}

// Seconds of the day of a `session_time` argument: a SessionTime's record, or
// a datetime.time's fields; false with TypeError for anything else.
bool session_time_seconds(PyObject *session_time, double *out) {
    // PyObject_TypeCheck also admits subclasses of SessionTime.
    if (PyObject_TypeCheck(session_time, &SessionTime_Type)) {
        // Worked example: 09:30:15 with 500000000 ns gives 9*3600 + 30*60 + 15 = 34215, plus 0.5,
        // so 34215.5 seconds.
        const session_time_t *record = reinterpret_cast<SessionTimeObject *>(session_time)->header;
        // A SessionTime with a null header has no record; raise_no_record sets the error before
        // false is returned.
        if (record == nullptr) {
            raise_no_record(session_time);
            return false;
        }
        *out = static_cast<double>(record->hour * 3600 + record->minute * 60 + record->second) +
               record->nanosecond / 1e9;
        return true;
    }
    // PyTime_Check also accepts time subclasses. A datetime fails it, because datetime does not
    // derive from time.
    if (PyTime_Check(session_time)) {
        *out = seconds_of_pytime(session_time);
        return true;
    }
    // Anything else, None included, ends here with TypeError.
    raise_unsupported("session_time", session_time);
    return false;
}

// The record day of a `trade_calendar` bound: a SessionDate's own record, or
// the record a new SessionDate made from a datetime.date would hold.
bool calendar_bound(PyObject *date, const char *what, session_date_t *out) {
    // A SessionDate, or a subclass, has its record copied by value. A null record returns false
    // without raising here; the error comes from session_date_record.
    if (PyObject_TypeCheck(date, &SessionDate_Type)) {
        const session_date_t *record = session_date_record(date);
        if (record == nullptr) return false;
        *out = *record;
        return true;
    }
    // A datetime passes this check too, since datetime derives from date.
    if (PyDate_Check(date)) {
        const session_date_t day = day_of_pydate(date);
        c_ex_profile_session_date_init(out, day.year, day.month, day.day);
        return true;
    }
    // what names the argument in the message, for example "Unsupported type for end_date: str".
    raise_unsupported(what, date);
    return false;
}

// A phase resolver of the object's record applied to a session_time argument.
PyObject *resolve_phase(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                        const py::Signature<1> &signature, ex_profile_phase_resolver_t exchange_profile_t::*resolver,
                        const IntEnumClass &members) {
    // The steps run in a fixed order: bind, then fetch the record, then convert. A profile without
    // a record is therefore reported before a wrongly typed session_time.
    PyObject *session_time = one_arg(signature, args, nargs, kwnames);
    if (session_time == nullptr) return nullptr;
    const exchange_profile_t *record = profile_record(self_of(self));
    // profile_record leaves its error pending when it returns null.
    if (record == nullptr) return nullptr;
    double seconds = 0.0;
    if (!session_time_seconds(session_time, &seconds)) return nullptr;
    // resolver is a pointer to a function-pointer field of exchange_profile_t. record->*resolver
    // reads that field and calls it with the seconds, and enum_member turns the returned code into
    // a member of the given IntEnum class.
    return enum_member(members, (record->*resolver)(seconds));
}

// A `trading_time_between` argument as a datetime: a number through
// datetime.fromtimestamp(number, tz=<the object's zone>), anything else as it
// is. With checks on, the moment must lie in the continuous session.
PyObject *moment_of(ExchangeProfileObject *self, PyObject *arg) {
    // The double is needed only for the session check. The datetime is built from the original
    // argument, so an int reaches fromtimestamp as the int itself.
    if (is_number(arg)) {
        double unix_ts = 0.0;
        if (!py::to_c_double(arg, &unix_ts)) return nullptr;
        Ref args = Ref::steal(PyTuple_Pack(1, arg));
        Ref kwargs = Ref::steal(PyDict_New());
        if (!args || !kwargs) return nullptr;
        // Without a time zone the call passes tz=None, so fromtimestamp returns a naive datetime
        // in the machine's local time.
        if (PyDict_SetItemString(kwargs.get(), "tz", self->time_zone ? self->time_zone : Py_None) < 0) return nullptr;
        Ref from_timestamp = Ref::steal(
            PyObject_GetAttrString(reinterpret_cast<PyObject *>(PyDateTimeAPI->DateTimeType), "fromtimestamp"));
        if (!from_timestamp) return nullptr;
        Ref moment = Ref::steal(PyObject_Call(from_timestamp.get(), args.get(), kwargs.get()));
        if (!moment) return nullptr;
        // The check runs only after the datetime is built, so a number that fromtimestamp rejects
        // fails there first.
        if (state().checks_enabled) {
            // This entry signals failure by a pending exception, which is why the error state is
            // tested before the flag.
            const int in_session = c_timestamp_in_market_session(self, unix_ts);
            if (PyErr_Occurred()) return nullptr;
            // The message shows str(arg), for example "12.5 not in trading session".
            if (!in_session) return raise_check_failed(arg, " not in trading session");
        }
        // Both branches return a new reference, and the caller steals either one.
        return moment.release();
    }
    // Non-numbers get no type check here. With checks off, any object is returned unchanged and
    // goes to c_trading_time_between as given. With checks on, anything that is not an exact
    // datetime must answer time().
    if (state().checks_enabled) {
        // An exact datetime's time() is its own time fields; a subclass may
        // override the method, so it is asked.
        int in_session;
        if (PyDateTime_CheckExact(arg)) {
            // A non-zero result from phase_at_seconds counts as in session.
            in_session = phase_at_seconds(self, seconds_of_pydatetime(arg));
        } else {
            Ref time = Ref::steal(PyObject_CallMethod(arg, "time", nullptr));
            if (!time) return nullptr;
            in_session = c_time_in_market_session(self, time.get());
        }
        // Both branches report errors only through the pending exception.
        if (PyErr_Occurred()) return nullptr;
        if (!in_session) return raise_check_failed(arg, " not in trading session");
    }
    return Py_NewRef(arg);
}

// `days` of the stepping methods: an int64 converted first, then the date
// checked, then (checks on) days >= 1.
bool step_args(const py::Signature<2> &signature, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
               PyObject **date, int64_t *days) {
    // Both slots are borrowed references to the caller's arguments.
    PyObject *values[2];
    if (!py::bind(signature, args, nargs, kwnames, values)) return false;
    // days is converted before market_date is type-checked. When both arguments are wrong, the
    // days error is the one reported.
    if (!py::to_c_int(values[py::slot(kDateAndDays, "days")], days, "int64_t")) return false;
    PyObject *market_date = values[py::slot(kDateAndDays, "market_date")];
    // A false flag refuses None. A datetime passes, since it is a date.
    if (!py::check_arg_type(market_date, PyDateTimeAPI->DateType, "market_date", false)) return false;
    // With checks off, any int64 value, 0 included, reaches the caller unchanged.
    if (state().checks_enabled && *days < 1) {
        PyErr_SetString(PyExc_AssertionError, "days must be positive");
        return false;
    }
    *date = market_date;
    return true;
}

} // namespace

PyObject *exchange_profile_trade_calendar(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr py::Signature kSignature{.function = "trade_calendar", .names = kStartEndDate, .required = 2};
    PyObject *values[2];
    // Both bounds are required, by position or by keyword.
    if (!py::bind(kSignature, args, nargs, kwnames, values)) return nullptr;
    // The record is fetched before the bounds are converted, so a missing record wins over a bad
    // bound.
    const exchange_profile_t *record = profile_record(self_of(self));
    if (record == nullptr) return nullptr;
    session_date_t start{}, end{};
    PyObject *start_date = values[kSignature.slot("start_date")], *end_date = values[kSignature.slot("end_date")];
    // This test short-circuits, so end_date is not examined when start_date fails.
    if (!calendar_bound(start_date, "start_date", &start) || !calendar_bound(end_date, "end_date", &end)) {
        return nullptr;
    }
    // trade_calendar is a function-pointer field of the record. A null result becomes RuntimeError
    // showing the repr of self and the str of both original arguments.
    session_date_range_t *range = record->trade_calendar(&start, &end);
    if (range == nullptr) {
        PyErr_Format(PyExc_RuntimeError, "%R failed to get trade calendar from start_date=%S to end_date=%S", self,
                     start_date, end_date);
        return nullptr;
    }
    // The 1 hands ownership of range to the new SessionDateRange, the same way
    // get_trade_calendar_cache hands over its copy.
    return session_date_range_vtable.c_from_header(range, 1);
}

// Shares resolve_phase with resolve_session_phase. Only the resolver field and the enum class
// differ.
PyObject *exchange_profile_resolve_auction_phase(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                                 PyObject *kwnames) {
    static constexpr py::Signature kSignature{.function = "resolve_auction_phase", .names = kSessionTime,
                                              .required = 1};
    return resolve_phase(self, args, nargs, kwnames, kSignature, &exchange_profile_t::resolve_auction_phase,
                         state().auction_phase);
}

PyObject *exchange_profile_resolve_session_phase(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                                 PyObject *kwnames) {
    static constexpr py::Signature kSignature{.function = "resolve_session_phase", .names = kSessionTime,
                                              .required = 1};
    return resolve_phase(self, args, nargs, kwnames, kSignature, &exchange_profile_t::resolve_session_phase,
                         state().session_phase);
}

// Dispatches on type like calendar_bound, but uses only year, month and day. Its error message
// says "date" whatever the keyword was: "Unsupported type for date: str".
PyObject *exchange_profile_resolve_session_type(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                                PyObject *kwnames) {
    static constexpr const char *kNames[] = {"session_date"};
    static constexpr py::Signature kSignature{.function = "resolve_session_type", .names = kNames, .required = 1};
    PyObject *date = one_arg(kSignature, args, nargs, kwnames);
    if (date == nullptr) return nullptr;
    const exchange_profile_t *record = profile_record(self_of(self));
    if (record == nullptr) return nullptr;
    session_date_t day{};
    if (PyObject_TypeCheck(date, &SessionDate_Type)) {
        const session_date_t *own = session_date_record(date);
        if (own == nullptr) return nullptr;
        day = *own;
    } else if (PyDate_Check(date)) {
        day = day_of_pydate(date);
    } else {
        return raise_unsupported("date", date);
    }
    return enum_member(state().session_type, record->resolve_session_type(day.year, day.month, day.day));
}

PyObject *exchange_profile_timestamp_to_datetime(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                                 PyObject *kwnames) {
    static constexpr py::Signature kSignature{.function = "timestamp_to_datetime", .names = kUnixTs, .required = 1};
    double unix_ts = 0.0;
    // bind_double converts while binding, so a non-numeric unix_ts fails here. This method has no
    // session check.
    if (!py::bind_double(kSignature, args, nargs, kwnames, &unix_ts)) return nullptr;
    return c_timestamp_to_datetime(self_of(self), unix_ts);
}

PyObject *exchange_profile_time_to_seconds(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr py::Signature kSignature{.function = "time_to_seconds", .names = kSecondsArgs, .required = 1};
    PyObject *values[2];
    if (!py::bind(kSignature, args, nargs, kwnames, values)) return nullptr;
    PyObject *t = values[kSignature.slot("t")], *break_adjusted = values[kSignature.slot("break_adjusted")];
    // Only datetime.time and its subclasses pass; None is refused.
    if (!py::check_arg_type(t, PyDateTimeAPI->TimeType, "t", false)) return nullptr;
    // An omitted break_adjusted binds as null and means 1. Otherwise Python truthiness decides, so
    // 0 or "" gives 0.
    const int adjusted = break_adjusted != nullptr ? PyObject_IsTrue(break_adjusted) : 1;
    // PyObject_IsTrue returns -1 when __bool__ raises.
    if (adjusted < 0) return nullptr;
    // The session check runs after both arguments are converted, so a type error is reported
    // before an out-of-session time.
    if (state().checks_enabled) {
        const int in_session = c_time_in_market_session(self_of(self), t);
        if (PyErr_Occurred()) return nullptr;
        if (!in_session) return raise_check_failed(t, " not in continuous trading session");
    }
    return float_result(c_time_to_seconds(self_of(self), t, adjusted));
}

PyObject *exchange_profile_timestamp_to_seconds(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                                PyObject *kwnames) {
    static constexpr py::Signature kSignature{.function = "timestamp_to_seconds", .names = kSecondsArgs, .required = 1};
    PyObject *values[2];
    if (!py::bind(kSignature, args, nargs, kwnames, values)) return nullptr;
    double unix_ts = 0.0;
    // t goes through to_c_double, so any value it accepts as a number is taken.
    if (!py::to_c_double(values[kSignature.slot("t")], &unix_ts)) return nullptr;
    PyObject *break_adjusted = values[kSignature.slot("break_adjusted")];
    const int adjusted = break_adjusted != nullptr ? PyObject_IsTrue(break_adjusted) : 1;
    if (adjusted < 0) return nullptr;
    if (state().checks_enabled) {
        const int in_session = c_timestamp_in_market_session(self_of(self), unix_ts);
        if (PyErr_Occurred()) return nullptr;
        if (!in_session) {
            // The message shows the converted float, so an int 5 reads "5.0 not in continuous
            // trading session".
            Ref text = Ref::steal(PyFloat_FromDouble(unix_ts));
            if (!text) return nullptr;
            return raise_check_failed(text.get(), " not in continuous trading session");
        }
    }
    return float_result(c_timestamp_to_seconds(self_of(self), unix_ts, adjusted));
}

PyObject *exchange_profile_break_adjusted(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"elapsed_seconds"};
    static constexpr py::Signature kSignature{.function = "break_adjusted", .names = kNames, .required = 1};
    double elapsed_seconds = 0.0;
    if (!py::bind_double(kSignature, args, nargs, kwnames, &elapsed_seconds)) return nullptr;
    // No record lookup and no precondition check are made here. The double goes straight to
    // c_break_adjusted and its result is wrapped as a float.
    return PyFloat_FromDouble(c_break_adjusted(self_of(self), elapsed_seconds));
}

PyObject *exchange_profile_trading_time_between(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                                PyObject *kwnames) {
    static constexpr const char *kNames[] = {"start_time", "end_time"};
    static constexpr py::Signature kSignature{.function = "trading_time_between", .names = kNames, .required = 2};
    PyObject *values[2];
    if (!py::bind(kSignature, args, nargs, kwnames, values)) return nullptr;
    PyObject *start_arg = values[kSignature.slot("start_time")], *end_arg = values[kSignature.slot("end_time")];
    // start_time is converted and checked before end_time, so an out-of-session start is reported
    // first.
    Ref start = Ref::steal(moment_of(self_of(self), start_arg));
    if (!start) return nullptr;
    Ref end = Ref::steal(moment_of(self_of(self), end_arg));
    if (!end) return nullptr;
    if (state().checks_enabled) {
        // The ordering compares the original arguments, not the converted datetimes. Two numbers
        // compare numerically, so start 10 with end 5 fails. Comparing a number with a datetime
        // raises TypeError, which is returned as the error.
        const int ordered = PyObject_RichCompareBool(start_arg, end_arg, Py_LE);
        if (ordered < 0) return nullptr;
        if (!ordered) {
            PyErr_Format(PyExc_AssertionError, "The end_time=%R must not prior to the start_time=%R", end_arg,
                         start_arg);
            return nullptr;
        }
    }
    // start and end keep the converted moments alive for the whole call.
    return float_result(c_trading_time_between(self_of(self), start.get(), end.get()));
}

PyObject *exchange_profile_is_market_session(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                             PyObject *kwnames) {
    static constexpr py::Signature kSignature{.function = "is_market_session", .names = kTimestamp, .required = 1};
    PyObject *timestamp = one_arg(kSignature, args, nargs, kwnames);
    if (timestamp == nullptr) return nullptr;
    ExchangeProfileObject *profile = self_of(self);
    // The dispatch order is number, time, then datetime. bool counts as a number because it
    // derives from int.
    if (is_number(timestamp)) {
        double unix_ts = 0.0;
        if (!py::to_c_double(timestamp, &unix_ts)) return nullptr;
        return flag_result(c_timestamp_in_market_session(profile, unix_ts));
    }
    // A bare time has no date, so only the time of day is tested and no trading-day test is made.
    // A plain date fails both checks and gets the invalid-timestamp error.
    if (PyTime_Check(timestamp)) return flag_result(c_time_in_market_session(profile, timestamp));
    if (!PyDateTime_Check(timestamp)) return raise_invalid_timestamp(timestamp);
    // An exact datetime's date() and time() are its own fields; a subclass
    // may override them, so it is asked.
    if (PyDateTime_CheckExact(timestamp)) {
        // The exact datetime itself is passed as the day to test.
        const int trading_day = c_is_trading_day(profile, timestamp);
        if (PyErr_Occurred()) return nullptr;
        // On a non-trading day the answer is False without the time being examined.
        if (!trading_day) Py_RETURN_FALSE;
        return flag_result(phase_at_seconds(profile, seconds_of_pydatetime(timestamp)));
    }
    // date() is asked before time(), so time() is never called on a non-trading day.
    Ref date = Ref::steal(PyObject_CallMethod(timestamp, "date", nullptr));
    if (!date) return nullptr;
    const int trading_day = c_is_trading_day(profile, date.get());
    if (PyErr_Occurred()) return nullptr;
    if (!trading_day) Py_RETURN_FALSE;
    Ref time = Ref::steal(PyObject_CallMethod(timestamp, "time", nullptr));
    if (!time) return nullptr;
    return flag_result(c_time_in_market_session(profile, time.get()));
}

PyObject *exchange_profile_is_auction_session(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                              PyObject *kwnames) {
    static constexpr py::Signature kSignature{.function = "is_auction_session", .names = kTimestamp, .required = 1};
    PyObject *timestamp = one_arg(kSignature, args, nargs, kwnames);
    if (timestamp == nullptr) return nullptr;
    ExchangeProfileObject *profile = self_of(self);
    // Declared before the branches because the datetime path fills it as well.
    double unix_ts = 0.0;
    if (is_number(timestamp)) {
        if (!py::to_c_double(timestamp, &unix_ts)) return nullptr;
        return flag_result(c_timestamp_in_auction_session(profile, unix_ts));
    }
    Ref moment;
    // datetime.combine keeps the time's own tzinfo. An aware time therefore uses its offset below,
    // and only a naive one is read as local time.
    if (PyTime_Check(timestamp)) {
        // Today's date at that wall clock, read as the machine's local time.
        PyObject *date_type = reinterpret_cast<PyObject *>(PyDateTimeAPI->DateType);
        Ref today = Ref::steal(PyObject_CallMethod(date_type, "today", nullptr));
        if (!today) return nullptr;
        moment = Ref::steal(PyObject_CallMethod(reinterpret_cast<PyObject *>(PyDateTimeAPI->DateTimeType), "combine",
                                                "OO", today.get(), timestamp));
        if (!moment) return nullptr;
    } else if (PyDateTime_Check(timestamp)) {
        // Borrowing gives moment a reference of its own in this branch too, so both branches
        // release it alike.
        moment = Ref::borrow(timestamp);
    } else {
        return raise_invalid_timestamp(timestamp);
    }
    // timestamp() reads a naive datetime as local time and an aware one by its offset.
    Ref seconds = Ref::steal(PyObject_CallMethod(moment.get(), "timestamp", nullptr));
    if (!seconds || !py::to_c_double(seconds.get(), &unix_ts)) return nullptr;
    return flag_result(c_timestamp_in_auction_session(profile, unix_ts));
}

PyObject *exchange_profile_trading_days_before(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                               PyObject *kwnames) {
    static constexpr py::Signature kSignature{.function = "trading_days_before", .names = kDateAndDays, .required = 2};
    PyObject *date = nullptr;
    int64_t days = 0;
    if (!step_args(kSignature, args, nargs, kwnames, &date, &days)) return nullptr;
    // days has passed step_args, which enforces days >= 1 only while checks are on. The date may
    // be a datetime.
    return c_trading_days_before(self_of(self), date, static_cast<size_t>(days));
}

PyObject *exchange_profile_trading_days_after(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                              PyObject *kwnames) {
    static constexpr py::Signature kSignature{.function = "trading_days_after", .names = kDateAndDays, .required = 2};
    PyObject *date = nullptr;
    int64_t days = 0;
    if (!step_args(kSignature, args, nargs, kwnames, &date, &days)) return nullptr;
    return c_trading_days_after(self_of(self), date, static_cast<size_t>(days));
}

PyObject *exchange_profile_trading_days_between(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                                PyObject *kwnames) {
    static constexpr py::Signature kSignature{.function = "trading_days_between", .names = kStartEndDate,
                                              .required = 2};
    PyObject *values[2];
    if (!py::bind(kSignature, args, nargs, kwnames, values)) return nullptr;
    PyObject *start = values[kSignature.slot("start_date")], *end = values[kSignature.slot("end_date")];
    // Both arguments are type-checked before their order is compared.
    if (!py::check_arg_type(start, PyDateTimeAPI->DateType, "start_date", false) ||
        !py::check_arg_type(end, PyDateTimeAPI->DateType, "end_date", false)) {
        return nullptr;
    }
    if (state().checks_enabled) {
        // Py_LE lets equal dates pass.
        const int ordered = PyObject_RichCompareBool(start, end, Py_LE);
        if (ordered < 0) return nullptr;
        if (!ordered) {
            PyErr_Format(PyExc_AssertionError, "The end_date=%R must not prior to the start_date=%R", end, start);
            return nullptr;
        }
    }
    const int64_t count = c_trading_days_between(self_of(self), start, end);
    // A count of 0 is a valid answer, so it means failure only when an exception is pending.
    if (count == 0 && PyErr_Occurred()) return nullptr;
    return PyLong_FromLongLong(count);
}

PyObject *exchange_profile_nearest_trading_date(PyObject *self, PyObject *const *args, Py_ssize_t nargs,
                                                PyObject *kwnames) {
    static constexpr const char *kNames[] = {"market_date", "method"};
    static constexpr py::Signature kSignature{.function = "nearest_trading_date", .names = kNames, .required = 1};
    PyObject *values[2];
    if (!py::bind(kSignature, args, nargs, kwnames, values)) return nullptr;
    PyObject *date = values[kSignature.slot("market_date")];
    if (!py::check_arg_type(date, PyDateTimeAPI->DateType, "market_date", false)) return nullptr;
    // An omitted method keeps this default of 1.
    int previous = 1; // the default method, "previous"
    if (PyObject *method = values[kSignature.slot("method")]; method != nullptr) {
        // An exact str; None passes this check and fails below as unknown.
        if (!py::check_arg_type(method, &PyUnicode_Type, "method", /*none_ok=*/true, /*exact=*/true)) return nullptr;
        // Only exact matches are accepted: "next" gives 0, while None or "Next" raises ValueError.
        if (method != Py_None && PyUnicode_CompareWithASCIIString(method, "previous") == 0) {
            previous = 1;
        } else if (method != Py_None && PyUnicode_CompareWithASCIIString(method, "next") == 0) {
            previous = 0;
        } else {
            PyErr_SetString(PyExc_ValueError, "method must be either 'previous' or 'next'");
            return nullptr;
        }
    }
    // previous is 1 for the earlier trading date and 0 for the later one.
    return c_nearest_trading_date(self_of(self), date, previous);
}

PyObject *exchange_profile_is_trading_day(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr py::Signature kSignature{.function = "is_trading_day", .names = kMarketDate, .required = 1};
    // This method checks no types. The argument goes as it is to c_is_trading_day, whose errors
    // come back through flag_result.
    PyObject *date = one_arg(kSignature, args, nargs, kwnames);
    if (date == nullptr) return nullptr;
    return flag_result(c_is_trading_day(self_of(self), date));
}

} // namespace venuecal
