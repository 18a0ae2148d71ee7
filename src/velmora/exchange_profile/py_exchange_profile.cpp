// ExchangeProfile: the class itself (object life, properties, activation,
// text form, break ranges) and its C-level method table. Binding lives in
// exchange_profile_bind.cpp, the queries in exchange_profile_queries.cpp and
// exchange_profile_query_methods.cpp.
#include "exchange_profile/exchange_profile_internal.h"

#include <cstdlib>
#include <cstring>

#include "calendar/profile_activation.h"
#include "pyapi/arg_errors.h"
#include "pyapi/capi_table.h"
#include "pyapi/method.h"
#include "pyapi/pending_error.h"
#include "pyapi/pickling.h"
#include "pyapi/ref.h"

using py::Ref;

namespace venuecal {

namespace {

// ---- object life ----

PyObject *exchange_profile_new(PyTypeObject *type, PyObject *, PyObject *) {
    // With the default tp_alloc the memory comes zeroed, so listener_id starts at 0, meaning no
    // listener.
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    ExchangeProfileObject *profile = as_profile(self);
    // The vtable is set before any field, so it is in place as soon as the object exists.
    profile->vtable = &exchange_profile_vtable;
    // Each object field starts as a new reference to None rather than null. Getters and repr then
    // see None even on an object that was never bound.
    for (PyObject **field : {&profile->profile_id, &profile->session_start, &profile->session_end,
                             &profile->open_call_auction, &profile->close_call_auction, &profile->session_breaks,
                             &profile->time_zone}) {
        *field = Py_NewRef(Py_None);
    }
    return self;
}

int exchange_profile_traverse(PyObject *self, visitproc visit, void *arg) {
    ExchangeProfileObject *profile = as_profile(self);
    Py_VISIT(profile->session_start);
    Py_VISIT(profile->session_end);
    Py_VISIT(profile->open_call_auction);
    Py_VISIT(profile->close_call_auction);
    Py_VISIT(profile->session_breaks);
    Py_VISIT(profile->time_zone);
    return 0;
}

// Resets the fields to None rather than null, so getters still work after the collector breaks a
// cycle. listener_id is left for dealloc.
int exchange_profile_clear(PyObject *self) {
    ExchangeProfileObject *profile = as_profile(self);
    for (PyObject **field : {&profile->session_start, &profile->session_end, &profile->open_call_auction,
                             &profile->close_call_auction, &profile->session_breaks, &profile->time_zone}) {
        py::replace_field(*field, Py_None);
    }
    return 0;
}

// Removes the listener node before anything else goes, so that no
// activation can reach a half-destroyed object.
void remove_listener(ExchangeProfileObject *profile) {
    // 0 marks no listener. Otherwise the id is the listener node's address, held as an integer and
    // turned back into a pointer below.
    if (profile->listener_id == 0) return;
    {
        py::PendingError aside; // destruction may run while an exception propagates
        c_ex_profile_remove_listener(reinterpret_cast<void *>(profile->listener_id));
    }
    // Zeroing it makes a second call a no-op.
    profile->listener_id = 0;
}

void exchange_profile_dealloc(PyObject *self) {
    // Untracking comes first, so the collector cannot traverse the object while its fields are
    // being torn down.
    PyObject_GC_UnTrack(self);
    ExchangeProfileObject *profile = as_profile(self);
    remove_listener(profile);
    // A null target drops each reference. A field already reset to None by tp_clear just loses
    // that None.
    py::replace_field(profile->profile_id, nullptr);
    py::replace_field(profile->session_start, nullptr);
    py::replace_field(profile->session_end, nullptr);
    py::replace_field(profile->open_call_auction, nullptr);
    py::replace_field(profile->close_call_auction, nullptr);
    py::replace_field(profile->session_breaks, nullptr);
    py::replace_field(profile->time_zone, nullptr);
    // Freeing through the object's own type honours subclasses, which Py_TPFLAGS_BASETYPE allows.
    Py_TYPE(self)->tp_free(self);
}

// ---- activation ----

// Activates `record`, or raises RuntimeError when an activation is already
// running (called from a listener, e.g. a LOGGER handler of the switch line).
// The core would ignore such a call; the caller is told instead, since the
// profile it asked for does not become active.
PyObject *activate_record(exchange_profile_t *record) {
    if (c_ex_profile_activation_in_progress()) {
        PyErr_SetString(PyExc_RuntimeError, "cannot activate a profile while a profile activation is in progress");
        return nullptr;
    }
    // The core switches the active profile. Listeners run during this call, which is when
    // c_ex_profile_activation_in_progress reports true.
    c_ex_profile_activate(record);
    Py_RETURN_NONE;
}

PyObject *exchange_profile_activate(PyObject *self, PyObject *) {
    exchange_profile_t *record = profile_record(as_profile(self));
    if (record == nullptr) return nullptr;
    return activate_record(record);
}

PyObject *exchange_profile_deactivate(PyObject *self, PyObject *) {
    exchange_profile_t *record = profile_record(as_profile(self));
    if (record == nullptr) return nullptr;
    // Acts only when this record is the active one and is not the default; then the default is
    // activated. Deactivating the default or an inactive profile returns None and changes nothing.
    if (EX_PROFILE == record && record != &EX_PROFILE_DEFAULT) return activate_record(&EX_PROFILE_DEFAULT);
    Py_RETURN_NONE;
}

// ---- text form ----

PyObject *exchange_profile_repr(PyObject *self) {
    PyObject *profile_id = as_profile(self)->profile_id;
    // %S applies str() to the id, so a str id appears without quotes.
    return PyUnicode_FromFormat("<%s>(%S)", py::short_type_name(Py_TYPE(self)), profile_id ? profile_id : Py_None);
}

// ---- properties ----

PyObject *stored(PyObject *field) { return Py_NewRef(field ? field : Py_None); }

// Each getter returns a new reference; a null field reads as None.
PyObject *get_profile_id(PyObject *self, void *) { return stored(as_profile(self)->profile_id); }
PyObject *get_session_start(PyObject *self, void *) { return stored(as_profile(self)->session_start); }
PyObject *get_session_end(PyObject *self, void *) { return stored(as_profile(self)->session_end); }
PyObject *get_open_call_auction(PyObject *self, void *) { return stored(as_profile(self)->open_call_auction); }
PyObject *get_close_call_auction(PyObject *self, void *) { return stored(as_profile(self)->close_call_auction); }
PyObject *get_session_breaks(PyObject *self, void *) { return stored(as_profile(self)->session_breaks); }
PyObject *get_time_zone(PyObject *self, void *) { return stored(as_profile(self)->time_zone); }

// True exactly when a listener node is registered for this object.
PyObject *get_bound_instance(PyObject *self, void *) { return PyBool_FromLong(as_profile(self)->listener_id != 0); }

// A float field of the record, read live.
template <double exchange_profile_t::*Field>
PyObject *get_live(PyObject *self, void *) {
    // Read from the core record on every access, never stored. A null record leaves
    // profile_record's error pending.
    const exchange_profile_t *record = profile_record(as_profile(self));
    return record ? PyFloat_FromDouble(record->*Field) : nullptr;
}

// A private copy of the core's calendar cache. Every activation frees the
// cache, so a range over the cache itself would read freed memory once
// another profile is activated; the copy stays valid for as long as it is
// held.
PyObject *get_trade_calendar_cache(PyObject *, void *) {
    // Read when the property is accessed, so it reflects whichever profile was activated last.
    const session_date_range_t *cache = EX_TRADE_CALENDAR_CACHE;
    if (cache == nullptr) Py_RETURN_NONE;
    if (cache->n_days == 0) {
        // A range needs its first and last day: an empty cache shows as no
        // cache.
        Py_RETURN_NONE;
    }
    // The header is followed by its days. With three days the size is sizeof(session_date_t) three
    // times past the header, and all of it is copied.
    const size_t bytes = sizeof(session_date_range_t) + cache->n_days * sizeof(session_date_t);
    auto *copy = static_cast<session_date_range_t *>(std::malloc(bytes));
    if (copy == nullptr) return PyErr_NoMemory();
    std::memcpy(copy, cache, bytes);
    // The 1 gives the range ownership of copy, which it frees; no free is needed here.
    return session_date_range_vtable.c_from_header(copy, 1); // the range frees the copy
}

// Hours of the day of a session time, as a float: the minutes as a fraction.
PyObject *hour_of(const session_time_t &time) { return PyFloat_FromDouble(time.hour + time.minute / 60.0); }

// {"bounds": [low, high], "pattern": "hour"}; steals both bounds.
PyObject *break_range(PyObject *low, PyObject *high) {
    // Both references are stolen before the null test, so one failed bound does not leak the
    // other.
    Ref low_ref = Ref::steal(low), high_ref = Ref::steal(high);
    if (!low_ref || !high_ref) return nullptr;
    // Py_BuildValue's O adds its own references, so the Refs drop theirs. A break from 11:30 to
    // 13:00 gives {"bounds": [11.5, 13.0], "pattern": "hour"}.
    return Py_BuildValue("{s:[OO],s:s}", "bounds", low_ref.get(), high_ref.get(), "pattern", "hour");
}

// Steals range. A null range, meaning a failed build, returns false with its error still pending.
bool append_range(PyObject *list, PyObject *range) {
    Ref held = Ref::steal(range);
    return held && PyList_Append(list, held.get()) == 0;
}

// Whether a SessionTime field differs from time.min / time.max (the
// comparison of SessionTime with a time).
int differs_from(PyObject *session_time, const char *bound) {
    // time.min and time.max are read from the time class on each call. The != comparison lets
    // SessionTime's own comparison with a time decide.
    Ref limit = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject *>(PyDateTimeAPI->TimeType), bound));
    if (!limit) return -1;
    return PyObject_RichCompareBool(session_time, limit.get(), Py_NE);
}

const session_time_t *time_record(PyObject *session_time) {
    const session_time_t *record = reinterpret_cast<SessionTimeObject *>(session_time)->header;
    // A null header raises, and the callers treat the null result as failure.
    if (record == nullptr) raise_no_record(session_time);
    return record;
}

// The breaks of the session as hour ranges for charting, then the hours
// before the session start and after its end; empty without breaks.
PyObject *get_range_break(PyObject *self, void *) {
    ExchangeProfileObject *profile = as_profile(self);
    Ref ranges = Ref::steal(PyList_New(0));
    if (!ranges) return nullptr;
    PyObject *breaks = profile->session_breaks;
    // Anything other than a non-empty tuple gives an empty list. Without breaks, no off-session
    // ranges are added either.
    if (breaks == nullptr || !PyTuple_Check(breaks) || PyTuple_GET_SIZE(breaks) == 0) return ranges.release();
    for (Py_ssize_t i = 0; i < PyTuple_GET_SIZE(breaks); ++i) {
        // Each tuple item's header supplies the break's start and end times.
        const session_break_t *b = reinterpret_cast<SessionBreakObject *>(PyTuple_GET_ITEM(breaks, i))->header;
        if (!append_range(ranges.get(), break_range(hour_of(b->break_start), hour_of(b->break_end)))) return nullptr;
    }
    // A start different from time.min adds the morning gap: 09:30 gives [0, 9.5].
    if (PyObject *start = profile->session_start; start != nullptr && start != Py_None) {
        const int differs = differs_from(start, "min");
        if (differs < 0) return nullptr;
        // The record is fetched only when a range will be added.
        const session_time_t *record = differs ? time_record(start) : nullptr;
        if (differs && (record == nullptr ||
                        !append_range(ranges.get(), break_range(PyLong_FromLong(0), hour_of(*record))))) {
            return nullptr;
        }
    }
    // An end different from time.max adds the evening gap: 15:00 gives [15.0, 24].
    if (PyObject *end = profile->session_end; end != nullptr && end != Py_None) {
        const int differs = differs_from(end, "max");
        if (differs < 0) return nullptr;
        const session_time_t *record = differs ? time_record(end) : nullptr;
        if (differs && (record == nullptr ||
                        !append_range(ranges.get(), break_range(hour_of(*record), PyLong_FromLong(24))))) {
            return nullptr;
        }
    }
    return ranges.release();
}

// ---- type ----

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

// The queries use METH_FASTCALL | METH_KEYWORDS, which matches their (args, nargs, kwnames)
// signature. Pickling goes through refuse_pickling for both __reduce__ and __setstate__.
PyMethodDef exchange_profile_methods[] = {
    {"activate", exchange_profile_activate, METH_NOARGS, "ExchangeProfile.activate(self) -> None"},
    {"deactivate", exchange_profile_deactivate, METH_NOARGS, "ExchangeProfile.deactivate(self) -> None"},
    py::method<kFast>("trade_calendar", exchange_profile_trade_calendar,
        "ExchangeProfile.trade_calendar(self, start_date, end_date) -> SessionDateRange"),
    py::method<kFast>("resolve_auction_phase", exchange_profile_resolve_auction_phase,
        "ExchangeProfile.resolve_auction_phase(self, session_time) -> AuctionPhase"),
    py::method<kFast>("resolve_session_phase", exchange_profile_resolve_session_phase,
        "ExchangeProfile.resolve_session_phase(self, session_time) -> SessionPhase"),
    py::method<kFast>("resolve_session_type", exchange_profile_resolve_session_type,
        "ExchangeProfile.resolve_session_type(self, session_date) -> SessionType"),
    py::method<kFast>("timestamp_to_datetime", exchange_profile_timestamp_to_datetime,
        "ExchangeProfile.timestamp_to_datetime(self, double unix_ts) -> datetime"),
    py::method<kFast>("time_to_seconds", exchange_profile_time_to_seconds,
        "ExchangeProfile.time_to_seconds(self, time t, bool break_adjusted=True) -> float"),
    py::method<kFast>("timestamp_to_seconds", exchange_profile_timestamp_to_seconds,
        "ExchangeProfile.timestamp_to_seconds(self, double t, bool break_adjusted=True) -> float"),
    py::method<kFast>("break_adjusted", exchange_profile_break_adjusted,
        "ExchangeProfile.break_adjusted(self, double elapsed_seconds) -> float"),
    py::method<kFast>("trading_time_between", exchange_profile_trading_time_between,
        "ExchangeProfile.trading_time_between(self, start_time, end_time) -> float"),
    py::method<kFast>("is_market_session", exchange_profile_is_market_session,
        "ExchangeProfile.is_market_session(self, timestamp) -> bool"),
    py::method<kFast>("is_auction_session", exchange_profile_is_auction_session,
        "ExchangeProfile.is_auction_session(self, timestamp) -> bool"),
    py::method<kFast>("trading_days_before", exchange_profile_trading_days_before,
        "ExchangeProfile.trading_days_before(self, date market_date, int64_t days) -> date"),
    py::method<kFast>("trading_days_after", exchange_profile_trading_days_after,
        "ExchangeProfile.trading_days_after(self, date market_date, int64_t days) -> date"),
    py::method<kFast>("trading_days_between", exchange_profile_trading_days_between,
        "ExchangeProfile.trading_days_between(self, date start_date, date end_date) -> int"),
    py::method<kFast>("nearest_trading_date", exchange_profile_nearest_trading_date,
        "ExchangeProfile.nearest_trading_date(self, date market_date, str method='previous') -> date"),
    py::method<kFast>("is_trading_day", exchange_profile_is_trading_day,
        "ExchangeProfile.is_trading_day(self, date market_date) -> bool"),
    {"__reduce__", py::refuse_pickling<py::kHeaderNotPicklable>, METH_NOARGS, "ExchangeProfile.__reduce__(self)"},
    {"__setstate__", py::refuse_pickling<py::kHeaderNotPicklable>, METH_O, "ExchangeProfile.__setstate__(self, state)"},
    {nullptr, nullptr, 0, nullptr},
};

// Every entry has a null setter, so all these attributes are read-only from Python.
PyGetSetDef exchange_profile_getset[] = {
    {"bound_instance", get_bound_instance, nullptr, "True for the object that follows the active profile.", nullptr},
    {"session_start_ts", get_live<&exchange_profile_t::session_start_ts>, nullptr,
     "Session start in seconds of the day.", nullptr},
    {"session_end_ts", get_live<&exchange_profile_t::session_end_ts>, nullptr, "Session end in seconds of the day.",
     nullptr},
    {"session_length_seconds", get_live<&exchange_profile_t::session_length_seconds>, nullptr,
     "Trading seconds of the whole session, net of breaks.", nullptr},
    {"tz_offset_seconds", get_live<&exchange_profile_t::tz_offset_seconds>, nullptr,
     "Seconds added to unix time for the exchange's local time.", nullptr},
    {"range_break", get_range_break, nullptr, "The session's breaks and off-session hours as hour ranges.", nullptr},
    {"trade_calendar_cache", get_trade_calendar_cache, nullptr,
     "A SessionDateRange copy of the cached trading calendar, or None.", nullptr},
    {"profile_id", get_profile_id, nullptr, "The profile's name.", nullptr},
    {"session_start", get_session_start, nullptr, "SessionTime of the session start.", nullptr},
    {"session_end", get_session_end, nullptr, "SessionTime of the session end.", nullptr},
    {"open_call_auction", get_open_call_auction, nullptr, "The opening CallAuction, or None.", nullptr},
    {"close_call_auction", get_close_call_auction, nullptr, "The closing CallAuction, or None.", nullptr},
    {"session_breaks", get_session_breaks, nullptr, "Tuple of the session's SessionBreak views.", nullptr},
    {"time_zone", get_time_zone, nullptr, "The profile's datetime.timezone; None at the machine's own offset.",
     nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

} // namespace

// This aggregate is filled by position, so its order must follow the field order of
// ExchangeProfileVtable.
ExchangeProfileVtable exchange_profile_vtable = {
    c_new_bound_instance,
    c_from_header,
    c_listener_adapter,
    c_bind,
    c_time_in_market_session,
    c_timestamp_in_market_session,
    c_timestamp_in_auction_session,
    c_trade_calendar,
    c_is_trading_day,
    c_timestamp_to_datetime,
    c_timestamp_to_date,
    c_time_to_seconds,
    c_timestamp_to_seconds,
    c_break_adjusted,
    c_trading_time_between,
    c_trading_days_before,
    c_trading_days_after,
    c_trading_days_between,
    c_nearest_trading_date,
};

// tp_init is refuse_python_init, so Python code cannot initialise instances itself. tp_new still
// fills every field with None.
PyTypeObject ExchangeProfile_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.exchange_profile.venuecal.ExchangeProfile",
    .tp_basicsize = sizeof(ExchangeProfileObject),
    .tp_dealloc = exchange_profile_dealloc,
    .tp_repr = exchange_profile_repr,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "An exchange profile: session bounds, auctions, breaks, time zone and the trading calendar queries "
              "(made only by the module).",
    .tp_traverse = exchange_profile_traverse,
    .tp_clear = exchange_profile_clear,
    .tp_methods = exchange_profile_methods,
    .tp_getset = exchange_profile_getset,
    .tp_init = refuse_python_init,
    .tp_new = exchange_profile_new,
};

bool ready_exchange_profile(PyObject *module) {
    // Adds the type to the module and publishes its vtable under EXCHANGE_PROFILE_VTABLE_TEXT;
    // failure is reported as false.
    return py::add_type(module, &ExchangeProfile_Type, &exchange_profile_vtable, EXCHANGE_PROFILE_VTABLE_TEXT);
}

} // namespace venuecal
