// ExchangeProfile: a view of one exchange_profile_t of the profile library,
// with the profile's session and calendar queries. One object, the module's
// PROFILE, follows the active profile: an activation listener rebinds it on
// every switch.
//
// Other modules bind the class by its instance size and its C-level method
// table (published under `__vtable__` as EXCHANGE_PROFILE_VTABLE_TEXT) and
// call through the table.
#pragma once

#include <Python.h>

#include "calendar/exchange_profile.h"

#include <cstddef>
#include <cstdint>

struct ExchangeProfileObject;

// The C-level method table, in slot order; the order is fixed. Entries 0 to 2
// are static. Entries that return a flag or a number report an error by a
// pending exception with a 0 result: callers test PyErr_Occurred() after
// them. Arguments typed as a datetime class are checked: another type gives
// the argument TypeError.
struct ExchangeProfileVtable {
    // 0: the object that follows the active profile (bound to it, with an
    // activation listener); null on error.
    PyObject *(*c_new_bound_instance)();
    // 1: a new object bound for life to `profile`; null on error.
    PyObject *(*c_from_header)(exchange_profile_t *profile);
    // 2: the activation-listener callback; `user_data` is the bound object.
    // Never raises: errors go to the unraisable hook.
    void (*c_listener_adapter)(exchange_profile_t *old_profile, exchange_profile_t *new_profile, void *user_data);
    // 3: fills every field but listener_id from `profile`; on error an
    // exception is left set and the fields set before the failing step keep
    // their new values.
    void (*c_bind)(ExchangeProfileObject *self, exchange_profile_t *profile);
    // 4-6: whether the object's own phase resolver puts a datetime.time /
    // unix seconds (at the active offset) in the continuous session, or in a
    // call auction.
    int (*c_time_in_market_session)(ExchangeProfileObject *self, PyObject *time);
    int (*c_timestamp_in_market_session)(ExchangeProfileObject *self, double unix_ts);
    int (*c_timestamp_in_auction_session)(ExchangeProfileObject *self, double unix_ts);
    // 7: SessionDateRange of the trading days between two dates, or None.
    PyObject *(*c_trade_calendar)(ExchangeProfileObject *self, PyObject *start_date, PyObject *end_date);
    // 8: whether a datetime.date is a trading day.
    int (*c_is_trading_day)(ExchangeProfileObject *self, PyObject *date);
    // 9: the wall clock of unix seconds at the active offset, labelled with
    // the object's time_zone; ValueError when out of range.
    PyObject *(*c_timestamp_to_datetime)(ExchangeProfileObject *self, double unix_ts);
    // 10: the local day of unix seconds at the active offset, as a datetime.date.
    PyObject *(*c_timestamp_to_date)(ExchangeProfileObject *self, double unix_ts);
    // 11-13: seconds of the day, and trading seconds of the active session
    // (net of breaks) when `break_adjusted` is set.
    double (*c_time_to_seconds)(ExchangeProfileObject *self, PyObject *time, int break_adjusted);
    double (*c_timestamp_to_seconds)(ExchangeProfileObject *self, double unix_ts, int break_adjusted);
    double (*c_break_adjusted)(ExchangeProfileObject *self, double elapsed_seconds);
    // 14: trading seconds from one datetime.datetime to another.
    double (*c_trading_time_between)(ExchangeProfileObject *self, PyObject *start_time, PyObject *end_time);
    // 15-16: the date n trading days before / after a datetime.date.
    PyObject *(*c_trading_days_before)(ExchangeProfileObject *self, PyObject *date, size_t days);
    PyObject *(*c_trading_days_after)(ExchangeProfileObject *self, PyObject *date, size_t days);
    // 17: trading days from one datetime.date to another.
    int64_t (*c_trading_days_between)(ExchangeProfileObject *self, PyObject *start_date, PyObject *end_date);
    // 18: the trading day nearest a datetime.date on the chosen side.
    PyObject *(*c_nearest_trading_date)(ExchangeProfileObject *self, PyObject *date, int previous);
};

#define EXCHANGE_PROFILE_VTABLE_TEXT "struct ExchangeProfileVtable *"

// listener_id of a bound object whose listener node could not be allocated.
#define EXCHANGE_PROFILE_NO_LISTENER_NODE UINTPTR_MAX

struct ExchangeProfileObject {
    PyObject_HEAD
    ExchangeProfileVtable *vtable;
    exchange_profile_t *header; // borrowed from the profile library; null only before the first bind
    uintptr_t listener_id;      // 0: not bound to the active profile; all bits set: no listener node
    // Snapshots taken at the last bind (None before it):
    PyObject *profile_id;         // str
    PyObject *session_start;      // SessionTime view
    PyObject *session_end;        // SessionTime view
    PyObject *open_call_auction;  // CallAuction or None
    PyObject *close_call_auction; // CallAuction or None
    PyObject *session_breaks;     // tuple of SessionBreak
    PyObject *time_zone;          // datetime.timezone, or None at the machine's own offset
};

extern PyTypeObject ExchangeProfile_Type;
extern ExchangeProfileVtable exchange_profile_vtable;

// Readies the class, publishes its table and adds it to the module.
bool venuecal_ready_exchange_profile(PyObject *module);
