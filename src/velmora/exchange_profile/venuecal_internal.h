// What the binding files of `velmora.exchange_profile.venuecal` share with
// each other (other modules include venuecal_capi.h only): the classes and
// their tables, the views and conversions one class makes for another, how
// records are kept, the active profile as the classes read it, and the
// messages several classes raise. What only SessionDate and SessionDateEx
// share is in session_date_common.h, what only ExchangeProfile's files share
// in exchange_profile_internal.h.
#pragma once

#include <Python.h>

#include <cstdint>

#include "exchange_profile/venuecal_capi.h"
#include "exchange_profile/venuecal_state.h"
#include "pyapi/ref.h"

namespace venuecal {

// ---- the classes ----

extern PyTypeObject SessionTime_Type;
extern PyTypeObject SessionTimeRange_Type;
extern PyTypeObject SessionDate_Type;
extern PyTypeObject SessionDateEx_Type;
extern PyTypeObject SessionDateRange_Type;
extern PyTypeObject SessionDateTime_Type;
extern PyTypeObject CallAuction_Type;
extern PyTypeObject SessionBreak_Type;
extern PyTypeObject ExchangeProfile_Type;

extern SessionTimeVtable session_time_vtable;
extern SessionTimeRangeVtable session_time_range_vtable;
extern SessionDateVtable session_date_vtable;
extern SessionDateExVtable session_date_ex_vtable;
extern SessionDateRangeVtable session_date_range_vtable;
extern SessionDateTimeVtable session_datetime_vtable;
extern CallAuctionVtable call_auction_vtable;
extern SessionBreakVtable session_break_vtable;
extern ExchangeProfileVtable exchange_profile_vtable;

// Readying each class: readies it, publishes its table and adds it to the
// module. The date classes need the datetime C API bound first.
bool ready_session_time(PyObject *module);
bool ready_session_time_range(PyObject *module);
// Sets `date_base` (datetime.date) as the base class first.
bool ready_session_date(PyObject *module, PyTypeObject *date_base);
bool ready_session_date_ex(PyObject *module);
bool ready_session_date_range(PyObject *module);
bool ready_session_datetime(PyObject *module);
bool ready_call_auction(PyObject *module);
bool ready_session_break(PyObject *module);
bool ready_exchange_profile(PyObject *module);

// ---- who keeps a record alive (venuecal_support.cpp) ----
//
// One rule for every class of this module: a record that an object owns
// (owner 1) goes into a keeper (pyapi/keeper.h) the moment the object gets
// it. The owner and every view of the record hold that keeper in their
// `keeper` field: the stored views of a range or a date-time, forks, the
// dates of a range, views taken from views. The record is freed once, by
// whichever holder goes last, so a view may outlive the object it was taken
// from. A keeper holds no Python object, so no reference cycle can pass
// through it; the GC types among the classes still visit it.
//
// A record kept alive outside Python (the profile library's records, a record
// a C caller lends with owner 0) has no keeper: its owner keeps it valid while
// objects over it live, and views of it hold no keeper either.

// The keeper of a record handed over with `owner` 1, into `keeper`; false
// with the error set when none could be made, and the record is then freed.
// Owner 0 leaves `keeper` empty: the caller keeps the record alive.
bool keep_record(void *record, int owner, py::Ref &keeper);

// ---- views and conversions one class makes for another ----

// A SessionTime view of `record`, holding `keeper` (the keeper of the record
// it lies in; null for a record kept alive outside Python).
PyObject *session_time_view(session_time_t *record, PyObject *keeper);

// A record of the wall clock as the SessionTime constructor fills it: the
// trading seconds and phase of the active profile (the seconds of the day
// and phase 0 while no profile is active). Fields are stored unchecked.
session_time_t session_time_at(uint8_t hour, uint8_t minute, uint8_t second, uint32_t nanosecond);

// A new owning SessionTime for a datetime.time (its tzinfo and fold ignored).
PyObject *session_time_of_pytime(PyObject *time);

// datetime.time(hour, minute, second, nanosecond // 1000) of a record, with
// the time type's ValueError for fields out of range.
PyObject *pytime_of(const session_time_t &record);

// SessionTimeRange(start, end) for two SessionTime objects.
PyObject *session_time_range_between(PyObject *start, PyObject *end);

// A SessionDate / SessionDateEx view of `record`, holding `keeper` (the
// keeper of the record it lies in; null for a record kept alive outside
// Python).
PyObject *session_date_view(session_date_t *record, PyObject *keeper);
PyObject *session_date_ex_view(session_date_t *record, PyObject *keeper);

// The record of a SessionDate, binding it first; null with an exception set.
session_date_t *session_date_record(PyObject *session_date);

// The calendar day a datetime.date (or datetime, or SessionDate) holds in its
// own date fields, as a key record of session type 0.
session_date_t day_of_pydate(PyObject *date);

// A plain datetime.date of the record's day; the date type's ValueError for
// an invalid record.
PyObject *pydate_of(const session_date_t &record);

// ---- the active profile, as the classes read it (venuecal_support.cpp) ----

// Seconds added to unix time for the exchange's local time (0 without a profile).
double active_tz_offset();

// The low 8 bits of the active profile's SessionPhase code for seconds of the
// day, as session-time records keep it (UNKNOWN without a profile).
uint8_t active_session_phase(double seconds_of_day);

// The tzinfo that datetimes made at the active profile carry (new
// reference): the `time_zone` of the module's PROFILE object, which follows
// the active profile: None when the active offset is the machine's own,
// else a fixed-offset datetime.timezone. None until the import has made
// PROFILE.
PyObject *active_time_zone();

// ---- what several classes share (venuecal_support.cpp) ----

// The member of `e` whose value is `code` (new reference); for a code that is
// no member, the enum's own ValueError.
PyObject *enum_member(const IntEnumClass &e, long code);

// RuntimeError "<routine> failed with err code: <code>".
PyObject *raise_routine_failed(const char *routine, int code);
// MemoryError "Failed to allocate memory for <class name>".
PyObject *raise_alloc_failed(PyTypeObject *cls);
// TypeError "Can not <verb> <class of self> with <class of other>"
// (verb "compare" or "subtract").
PyObject *raise_cannot(const char *verb, PyObject *self, PyObject *other);
// ValueError "<class name> object holds no record": reading a record field of
// an object made with no_alloc=True (or by calling a class without an
// initialiser) and never given one.
PyObject *raise_no_record(PyObject *self);

// ---- views of the profile library's records ----
// CallAuction, SessionBreak and ExchangeProfile objects are made only from C
// (their factories, or another object's property), so Python may neither
// initialise nor pickle them (their __reduce__ and __setstate__ refuse with
// py::kHeaderNotPicklable: the record is process memory of the profile
// library and has no pickled form).

// tp_init: calling the class from Python makes the object and then refuses
// it here. Arguments are refused first with the interpreter's own TypeError;
// otherwise NotImplementedError "<class name> should not be initialized from
// python interface." The caller releases the half-made object.
int refuse_python_init(PyObject *self, PyObject *args, PyObject *kwds);

} // namespace venuecal
