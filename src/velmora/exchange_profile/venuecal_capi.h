// The classes and variables of `velmora.exchange_profile.venuecal` as other
// modules bind them: the object layouts of its nine classes, their C-level
// method tables (each published under `__vtable__` in its class's dict with
// the type text below), and the three profile variables of its capsule
// table. `venuecal_import` binds all of them at once, into the importing
// module's state; `venuecal_release` lets go of them when that import fails:
//
//     State &s = state();                              // with a field VenuecalImports venuecal
//     if (!venuecal_import(s.venuecal)) return false;   // ImportError etc. set
//     PyObject *active = *s.venuecal.PROFILE;           // read the variable at each use
//
// Include roots: velmora/ (this file is "exchange_profile/venuecal_capi.h"),
// native/ (the session records) and outside/ (the exchange-profile records).
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "venuecore/exchange_profile.h"
#include "dates/session_records.h"
#include "pyapi/capi_table.h"
#include "pyapi/datetime_api.h"
#include "pyapi/ref.h"

#define VENUECAL_MODULE "velmora.exchange_profile.venuecal"
// The type text of the PROFILE, PROFILE_CN and PROFILE_DEFAULT entries.
#define VENUECAL_PROFILE_VARIABLE_TEXT "struct ExchangeProfileObject *"

// Every object below keeps its record (`header`) in one of two ways. A record
// the object owns (owner 1) lives in a keeper (pyapi/keeper.h) that the
// object and every view of the record hold in their `keeper` field; the
// record is freed once, by whichever holder goes last. A record kept alive
// outside Python (the profile library's records, a record a C caller lends
// with owner 0) has no keeper.

// ---- SessionTime: one moment of the exchange day over a session_time_t ----

struct SessionTimeVtable {
    // Slot 0 (static): a new SessionTime (always of this class) over `header`.
    // Owner 1 hands the record over: it is freed with free() once the object
    // and every view of it are gone, and also when the object cannot be
    // made, so callers never free it after the call. Owner 0 makes a view of
    // a record the caller keeps alive.
    PyObject *(*c_from_header)(session_time_t *header, int owner);
};

#define SESSION_TIME_VTABLE_TEXT "struct SessionTimeVtable *"

struct SessionTimeObject {
    PyObject_HEAD
    SessionTimeVtable *vtable;
    session_time_t *header; // null until a record is attached (no_alloc=True)
    int owner;              // 1: the object brought the record (its keeper frees it); 0: view
    PyObject *keeper;       // holds the record for the owner and its views; null if kept elsewhere
};

// ---- SessionTimeRange: the span between two session times ----

struct SessionTimeRangeVtable {
    // Slot 0 (static): a new SessionTimeRange over `header` whose start_time
    // and end_time are views of the record's two times. Owner 1 hands the
    // record over: it is freed with free() once the range and every view
    // taken from it are gone, or right away when the range cannot be made,
    // so callers never free it after the call. Owner 0 makes a view of a
    // record the caller keeps alive.
    PyObject *(*c_from_header)(session_time_range_t *header, int owner);
};

#define SESSION_TIME_RANGE_VTABLE_TEXT "struct SessionTimeRangeVtable *"

struct SessionTimeRangeObject {
    PyObject_HEAD
    SessionTimeRangeVtable *vtable;
    session_time_range_t *header; // null until a record is attached (no_alloc=True)
    int owner;                    // 1: the range brought the record (its keeper frees it); 0: view
    PyObject *start_time;         // SessionTime view of header->start_time, or None
    PyObject *end_time;           // SessionTime view of header->end_time, or None
    PyObject *keeper;             // holds the record for the range and its views; null if kept elsewhere
};

// ---- SessionDate: a datetime.date subclass that also carries a session_date_t ----

struct SessionDateObject;

struct SessionDateVtable {
    // Slot 0 (static): a new SessionDate (always of this class) whose date
    // base is made from the record's year, month and day, over `header`.
    // Owner 1 hands the record over: it is freed with free() once the object
    // and every view of it are gone, and also when the object cannot be made
    // (the date base refuses an invalid day with ValueError), so callers
    // never free it after the call. Owner 0 makes a view of a record the
    // caller keeps alive.
    PyObject *(*c_from_header)(session_date_t *header, int owner);
    // Slot 1: binds the object (copies the date base's year, month and day
    // into the record, or makes an owned record for an unbound object) and
    // returns the record; null with an exception set.
    session_date_t *(*c_sync)(SessionDateObject *self);
    // Slot 2: a new view of the object's record; runs a Python subclass's
    // override of `fork`.
    PyObject *(*fork)(SessionDateObject *self);
};

#define SESSION_DATE_VTABLE_TEXT "struct SessionDateVtable *"

struct SessionDateObject {
    PyDateTime_Date date;      // the date base: year, month, day as datetime.date holds them
    SessionDateVtable *vtable; // null in an object the date type made alone, until it is bound
    session_date_t *header;    // null while unbound
    int owner;                 // 1: the object brought the record (its keeper frees it); 0: view
    PyObject *keeper;          // holds the record for the owner and its views; null if kept elsewhere
};

// ---- SessionDateEx: a calendar day with its session type, no date base ----

struct SessionDateExObject;

struct SessionDateExVtable {
    // Slot 0 (static): a new SessionDateEx (always of this class) over
    // `header`. Owner 1 hands the record over: it is freed with free() once
    // the object and every view of it are gone, and also when the object
    // cannot be made, so callers never free it after the call. Owner 0 makes
    // a view of a record the caller keeps alive.
    PyObject *(*c_from_header)(session_date_t *header, int owner);
    // Slot 1: a new view sharing the object's record; runs a Python
    // subclass's override of `fork`.
    PyObject *(*fork)(SessionDateExObject *self);
};

#define SESSION_DATE_EX_VTABLE_TEXT "struct SessionDateExVtable *"

struct SessionDateExObject {
    PyObject_HEAD
    SessionDateExVtable *vtable;
    session_date_t *header; // null only in a shell (no_alloc=True)
    int owner;              // 1: the object brought the record (its keeper frees it); 0: view
    PyObject *keeper;       // holds the record for the owner and its views; null if kept elsewhere
};

// ---- SessionDateRange: a run of days as a sequence of SessionDate views ----

struct SessionDateRangeObject;

struct SessionDateRangeVtable {
    // Slot 0 (static): a new SessionDateRange (always of this class) over
    // `header`, which must not be null, with its SessionDate views built.
    // Owner 1 hands the record over: it is freed exactly once, when the
    // range and every view taken from it are gone, or right away when the
    // range cannot be made; callers never free it after the call. Owner 0
    // leaves the record with the caller, who keeps it alive while the range
    // (and its views) live.
    PyObject *(*c_from_header)(session_date_range_t *header, int owner);
    // Slot 1: a new list of one datetime.date per entry; runs a Python
    // subclass's override of `to_list`.
    PyObject *(*to_list)(SessionDateRangeObject *self);
};

#define SESSION_DATE_RANGE_VTABLE_TEXT "struct SessionDateRangeVtable *"

struct SessionDateRangeObject {
    PyObject_HEAD
    SessionDateRangeVtable *vtable;
    session_date_range_t *header; // null only in a shell (no_alloc=True)
    int owner;                    // 1: the range brought the record (its keeper frees it); 0: owned elsewhere
    PyObject *start_date;         // SessionDate view of header->start_date, or None
    PyObject *end_date;           // SessionDate view of header->end_date, or None
    PyObject *dates;              // tuple of SessionDate views of header->dates, or None
    PyObject *keeper;             // holds the record for the range and its views; null if kept elsewhere
};

// ---- SessionDateTime: one instant with views of its time and date ----

struct SessionDateTimeVtable {
    // Slot 0 (static): a new SessionDateTime (always of this class) over
    // `header`, which must not be null. `optional_owner` follows the
    // optional-argument convention: null means "not given" (owner 0, a view);
    // otherwise it points to the flag. Owner 1 hands the record over: it is
    // freed with free() once the object and every view taken from it are
    // gone, or right away when the object cannot be made, so callers never
    // free it after the call. Owner 0 makes a view of a record the caller
    // keeps alive.
    PyObject *(*c_from_header)(session_datetime_t *header, const int *optional_owner);
};

#define SESSION_DATETIME_VTABLE_TEXT "struct SessionDateTimeVtable *"

struct SessionDateTimeObject {
    PyObject_HEAD
    SessionDateTimeVtable *vtable;
    session_datetime_t *header; // null in a bare object (made by calling the class)
    int owner;                  // 1: the object brought the record (its keeper frees it); 0: view
    PyObject *time;             // SessionTime view of header->time, or None
    PyObject *date;             // SessionDateEx view of header->date, or None
    PyObject *keeper;           // holds the record for the object, its views and forks
};

// ---- CallAuction and SessionBreak: read-only views of a profile's records ----
// The records belong to the profile library and live as long as the process;
// the views never free them.

struct CallAuctionVtable {
    // Slot 0 (static): a new CallAuction (always of this class, __init__ not
    // run) viewing `header`, which is not checked.
    PyObject *(*c_from_header)(call_auction_t *header);
};

#define CALL_AUCTION_VTABLE_TEXT "struct CallAuctionVtable *"

struct CallAuctionObject {
    PyObject_HEAD
    CallAuctionVtable *vtable;
    call_auction_t *header; // borrowed; null only in an object made by bare allocation
};

struct SessionBreakVtable {
    // Slot 0 (static): a new SessionBreak (always of this class, __init__ not
    // run) viewing `header`, which is not checked.
    PyObject *(*c_from_header)(session_break_t *header);
};

#define SESSION_BREAK_VTABLE_TEXT "struct SessionBreakVtable *"

struct SessionBreakObject {
    PyObject_HEAD
    SessionBreakVtable *vtable;
    session_break_t *header; // borrowed; null only in an object made by bare allocation
};

// ---- ExchangeProfile: a view of one exchange_profile_t with its queries ----
// One object, the module's PROFILE, follows the active profile: an activation
// listener rebinds it on every switch.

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

static_assert(offsetof(SessionTimeObject, vtable) == 16, "SessionTime: the table follows the object head");
static_assert(offsetof(SessionDateObject, vtable) == sizeof(PyDateTime_Date),
              "SessionDate: the table follows the date base");
static_assert(offsetof(ExchangeProfileObject, vtable) == 16, "ExchangeProfile: the table follows the object head");
static_assert(offsetof(ExchangeProfileObject, profile_id) == 40, "ExchangeProfile.profile_id");
static_assert(sizeof(ExchangeProfileObject) == 96, "ExchangeProfile instances are 96 bytes");

// ---- binding the whole module ----

// venuecal's classes (each checked for the instance size this module is
// compiled against, with its table fetched and its type text checked) and
// its profile variables.
struct VenuecalImports {
    PyTypeObject *SessionTime = nullptr;
    PyTypeObject *SessionTimeRange = nullptr;
    PyTypeObject *SessionDate = nullptr;
    PyTypeObject *SessionDateEx = nullptr;
    PyTypeObject *SessionDateRange = nullptr;
    PyTypeObject *SessionDateTime = nullptr;
    PyTypeObject *CallAuction = nullptr;
    PyTypeObject *SessionBreak = nullptr;
    PyTypeObject *ExchangeProfile = nullptr;

    SessionTimeVtable *session_time_table = nullptr;
    SessionTimeRangeVtable *session_time_range_table = nullptr;
    SessionDateVtable *session_date_table = nullptr;
    SessionDateExVtable *session_date_ex_table = nullptr;
    SessionDateRangeVtable *session_date_range_table = nullptr;
    SessionDateTimeVtable *session_datetime_table = nullptr;
    CallAuctionVtable *call_auction_table = nullptr;
    SessionBreakVtable *session_break_table = nullptr;
    ExchangeProfileVtable *exchange_profile_table = nullptr;

    // Addresses of venuecal's C-level variables (each an ExchangeProfile, or
    // None before venuecal's import made it).
    PyObject **PROFILE = nullptr;
    PyObject **PROFILE_CN = nullptr;
    PyObject **PROFILE_DEFAULT = nullptr;
};

// Fills `out`; false with the exception of the first binding that failed.
// Inline: the importing module runs it, not venuecal.
inline bool venuecal_import(VenuecalImports &out) {
    // One class: imported, size-checked, its table fetched into `table`.
    const auto bind_class = [](const char *name, Py_ssize_t size, const char *table_text, PyTypeObject *&type,
                               auto *&table) {
        type = py::class_import(VENUECAL_MODULE, name, size, table_text, &table);
        return type != nullptr;
    };
    const auto bind_variable = [](const char *name, PyObject **&address) {
        address = static_cast<PyObject **>(py::capi_import(VENUECAL_MODULE, name, VENUECAL_PROFILE_VARIABLE_TEXT));
        return address != nullptr;
    };
    return bind_class("SessionTime", sizeof(SessionTimeObject), SESSION_TIME_VTABLE_TEXT, out.SessionTime,
                      out.session_time_table) &&
           bind_class("SessionTimeRange", sizeof(SessionTimeRangeObject), SESSION_TIME_RANGE_VTABLE_TEXT,
                      out.SessionTimeRange, out.session_time_range_table) &&
           bind_class("SessionDate", sizeof(SessionDateObject), SESSION_DATE_VTABLE_TEXT, out.SessionDate,
                      out.session_date_table) &&
           bind_class("SessionDateEx", sizeof(SessionDateExObject), SESSION_DATE_EX_VTABLE_TEXT, out.SessionDateEx,
                      out.session_date_ex_table) &&
           bind_class("SessionDateRange", sizeof(SessionDateRangeObject), SESSION_DATE_RANGE_VTABLE_TEXT,
                      out.SessionDateRange, out.session_date_range_table) &&
           bind_class("SessionDateTime", sizeof(SessionDateTimeObject), SESSION_DATETIME_VTABLE_TEXT,
                      out.SessionDateTime, out.session_datetime_table) &&
           bind_class("CallAuction", sizeof(CallAuctionObject), CALL_AUCTION_VTABLE_TEXT, out.CallAuction,
                      out.call_auction_table) &&
           bind_class("SessionBreak", sizeof(SessionBreakObject), SESSION_BREAK_VTABLE_TEXT, out.SessionBreak,
                      out.session_break_table) &&
           bind_class("ExchangeProfile", sizeof(ExchangeProfileObject), EXCHANGE_PROFILE_VTABLE_TEXT,
                      out.ExchangeProfile, out.exchange_profile_table) &&
           bind_variable("PROFILE", out.PROFILE) && bind_variable("PROFILE_CN", out.PROFILE_CN) &&
           bind_variable("PROFILE_DEFAULT", out.PROFILE_DEFAULT);
}

// Drops the class references `venuecal_import` took and empties `imports`
// (an importer's failed start-up, which leaves nothing bound behind it).
inline void venuecal_release(VenuecalImports &imports) {
    py::replace_field(imports.SessionTime, nullptr);
    py::replace_field(imports.SessionTimeRange, nullptr);
    py::replace_field(imports.SessionDate, nullptr);
    py::replace_field(imports.SessionDateEx, nullptr);
    py::replace_field(imports.SessionDateRange, nullptr);
    py::replace_field(imports.SessionDateTime, nullptr);
    py::replace_field(imports.CallAuction, nullptr);
    py::replace_field(imports.SessionBreak, nullptr);
    py::replace_field(imports.ExchangeProfile, nullptr);
    imports = VenuecalImports{}; // the tables and variable addresses too
}
