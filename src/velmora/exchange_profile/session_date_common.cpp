// What SessionDate and SessionDateEx share, and the day conversions every
// class uses: see session_date_common.h and venuecal_internal.h.
#include "exchange_profile/session_date_common.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "calendar/session_date.h"
#include "calendar/trade_calendar.h"
#include "dates/date_ordinal.h"
#include "dates/date_stepping.h"
#include "pyapi/arg_errors.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"

namespace venuecal {

namespace {

// A new record filled by a calendar routine (`fill`, called with the record,
// giving its status), or null with MemoryError naming `cls` or RuntimeError
// "<routine> failed with err code: <status>".
template <class Fill>
session_date_t *new_filled_record(PyObject *cls, const char *routine, Fill fill) {
    // Allocation failure is reported before the routine ever runs.
    session_date_t *record = new_zeroed_record(reinterpret_cast<PyTypeObject *>(cls));
    if (record == nullptr) return nullptr;
    const int status = fill(record);
    // The caller owns the record only on success; on a nonzero status the partly filled record is
    // freed here.
    if (status == 0) return record;
    std::free(record);
    raise_routine_failed(routine, status);
    return nullptr;
}

// The unsigned magnitude of a signed count, without overflowing at the
// most negative value.
uint64_t magnitude(int64_t count) {
    // Converting before negating avoids signed overflow: -5 becomes 2^64-5, and 0 minus that wraps
    // to 5; INT64_MIN becomes 2^63, and 0 minus 2^63 wraps to 2^63, the true magnitude.
    return count < 0 ? 0u - static_cast<uint64_t>(count) : static_cast<uint64_t>(count);
}

template <class DateObject>
void attach_to(DateObject *self, session_date_t *header, int owner, PyObject *keeper) {
    // The old header and owner are overwritten without being freed; the previous record's lifetime
    // rests only on the old keeper, which replace_field lets go.
    self->header = header;
    self->owner = owner;
    py::replace_field(self->keeper, keeper);
}

template <class DateObject>
void release_from(DateObject *self) {
    // The header is cleared before the keeper reference goes, because that reference may be the
    // last one and take the record with it.
    self->header = nullptr;
    self->owner = 0;
    py::replace_field(self->keeper, nullptr);
}

} // namespace

// ---- days and records ----

session_date_t day_of_pydate(PyObject *date) {
    // Value-initialised, so the session type and every other field are 0; only the calendar day
    // comes from the date, e.g. date(2024, 3, 15) gives 2024, 3, 15 with session type 0.
    session_date_t key{};
    key.year = static_cast<uint16_t>(PyDateTime_GET_YEAR(date));
    key.month = static_cast<uint8_t>(PyDateTime_GET_MONTH(date));
    key.day = static_cast<uint8_t>(PyDateTime_GET_DAY(date));
    return key;
}

PyObject *pydate_of(const session_date_t &record) {
    // Goes through the datetime C API capsule, so PyDateTime_IMPORT must have run before any call.
    return PyDateTimeAPI->Date_FromDate(record.year, record.month, record.day, PyDateTimeAPI->DateType);
}

bool day_from_args(PyObject *year, PyObject *month, PyObject *day, session_date_t *out) {
    // Short-circuits: at the first argument that does not fit, the later ones are not converted
    // and `out` may be partly written.
    return py::to_c_int(year, &out->year, "uint16_t") && py::to_c_int(month, &out->month, "uint8_t") &&
           py::to_c_int(day, &out->day, "uint8_t");
}

session_date_t *new_zeroed_record(PyTypeObject *cls) {
    // calloc zeroes every field, so the session type starts at 0.
    auto *record = static_cast<session_date_t *>(std::calloc(1, sizeof(session_date_t)));
    if (record == nullptr) raise_alloc_failed(cls);
    return record;
}

session_date_t *new_resolved_record(PyTypeObject *cls, const session_date_t &day) {
    // The library allocates and resolves the record itself; a null return is reported as
    // MemoryError.
    session_date_t *record = c_ex_profile_session_date_new(day.year, day.month, day.day);
    if (record == nullptr) raise_alloc_failed(cls);
    return record;
}

session_date_t *copy_of(PyTypeObject *cls, const session_date_t &source) {
    session_date_t *copy = new_zeroed_record(cls);
    // Plain struct assignment copies every field, session type included.
    if (copy != nullptr) *copy = source;
    return copy;
}

session_date_t *record_from_unix(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"unix_ts"};
    static constexpr py::Signature kSignature{.function = "from_unix", .names = kNames, .required = 1};
    double unix_ts = 0.0;
    if (!py::bind_double(kSignature, args, nargs, kwnames, &unix_ts)) return nullptr;
    // The lambda captures the bound time by value; new_filled_record handles allocation and a
    // failing status.
    return new_filled_record(cls, "c_ex_profile_session_date_from_unix", [unix_ts](session_date_t *record) {
        return c_ex_profile_session_date_from_unix(unix_ts, record);
    });
}

session_date_t *record_from_ordinal(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"ordinal"};
    static constexpr py::Signature kSignature{.function = "from_ordinal", .names = kNames, .required = 1};
    PyObject *ordinal_obj;
    uint32_t ordinal = 0;
    // Bound as a generic object, then narrowed to 32 bits unsigned, so negative or too large
    // ordinals fail with the converter's error.
    if (!py::bind(kSignature, args, nargs, kwnames, &ordinal_obj) || !py::to_c_int(ordinal_obj, &ordinal, "uint32_t")) {
        return nullptr;
    }
    return new_filled_record(cls, "c_ex_profile_date_from_ordinal", [ordinal](session_date_t *record) {
        return c_ex_profile_date_from_ordinal(ordinal, record);
    });
}

PyObject *date_arg(const py::Signature<1> &signature, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    PyObject *dt;
    // The returned date is borrowed from the call's arguments; no reference is taken.
    if (!py::bind(signature, args, nargs, kwnames, &dt)) return nullptr;
    if (!py::check_arg_type(dt, PyDateTimeAPI->DateType, "dt", false)) return nullptr;
    return dt;
}

// ---- day numbers ----

uint32_t unix_to_ordinal(double unix_ts, bool *is_nan) {
    // Adding the active offset before dividing puts the day boundary at local midnight, and floor
    // rounds earlier times down: with offset 0, unix_ts -1 gives floor(-1/86400) = -1, the day
    // before the epoch's; with offset 28800, unix_ts 57600 gives 86400/86400 = 1, the next day.
    const double day = std::floor((active_tz_offset() + unix_ts) / 86400.0) +
                       static_cast<double>(SESSION_ORDINAL_UNIX_EPOCH);
    *is_nan = std::isnan(day);
    if (*is_nan) return 0;
    // Compared as doubles, so infinities and huge values never reach the integer cast.
    if (day < static_cast<double>(SESSION_ORDINAL_MIN) || day > static_cast<double>(SESSION_ORDINAL_MAX)) {
        return kNoOrdinal;
    }
    return static_cast<uint32_t>(day);
}

bool ordinal_is_weekend(uint32_t ordinal) {
    // 0 is no day, so it is never a weekend.
    if (ordinal == 0) return false;
    // Ordinal 1 is a Monday, so (ordinal - 1) % 7 runs 0 for Monday to 6 for Sunday: ordinal 6
    // gives 5 (Saturday) and ordinal 8 gives 0 (Monday).
    const uint32_t weekday = (ordinal - 1u) % 7u;
    return weekday == 5u || weekday == 6u;
}

// ---- stepping ----

int step_days(const session_date_t *source, int64_t days, session_date_t *out) {
    // Zero counts as forward here, while record_days_from sends zero through days_before.
    return days >= 0 ? c_ex_profile_days_after(source, magnitude(days), out)
                     : c_ex_profile_days_before(source, magnitude(days), out);
}

session_date_t *record_days_from(PyTypeObject *cls, const session_date_t *source, int64_t days) {
    session_date_t *result = new_zeroed_record(cls);
    if (result == nullptr) return nullptr;
    // days >= 1 rather than >= 0: zero goes to days_before with magnitude 0, and a failure then
    // names that routine.
    const bool forward = days >= 1;
    const int status = forward ? c_ex_profile_days_after(source, magnitude(days), result)
                               : c_ex_profile_days_before(source, magnitude(days), result);
    if (status == 0) return result;
    std::free(result);
    raise_routine_failed(forward ? "c_ex_profile_days_after" : "c_ex_profile_days_before", status);
    return nullptr;
}

PyObject *raise_step_out_of_range(PyObject *self, const char *sign, PyObject *delta) {
    PyErr_Format(PyExc_ValueError, "Resulting date out of range for %s %s timedelta: %S",
                 py::short_type_name(Py_TYPE(self)), sign, delta);
    return nullptr;
}

session_date_t *step_for_delta(session_date_t *result, const session_date_t *source, int64_t days, PyObject *self,
                               const char *sign, PyObject *delta) {
    // A null `result` (the allocation failed) is reported like a failed step, with the
    // out-of-range ValueError; free(nullptr) does nothing.
    if (result != nullptr && step_days(source, days, result) == 0) return result;
    std::free(result);
    raise_step_out_of_range(self, sign, delta);
    return nullptr;
}

// ---- ranges and text ----

PyObject *range_between(const session_date_t *start, const session_date_t *end) {
    session_date_range_t *range = c_ex_profile_trade_calendar_between(start, end);
    // A null range gives None rather than an exception.
    if (range == nullptr) Py_RETURN_NONE;
    // The range owns the record from here, also when it cannot be made.
    return session_date_range_vtable.c_from_header(range, 1);
}

PyObject *repr_of(PyObject *self, const session_date_t &record) {
    // 32 bytes leave room for the widest output, 65535-255-255 (13 characters plus the
    // terminator); 2024, 3 and 5 give "2024-03-05".
    char day[32];
    std::snprintf(day, sizeof day, "%04u-%02u-%02u", unsigned{record.year}, unsigned{record.month},
                  unsigned{record.day});
    return PyUnicode_FromFormat("<%s>(%s)", py::short_type_name(Py_TYPE(self)), day);
}

// ---- objects ----

void attach_record(SessionDateObject *self, session_date_t *header, int owner, PyObject *keeper) {
    // Both overloads forward to the same template, because the two object structs are distinct
    // types with the same field names.
    attach_to(self, header, owner, keeper);
}

void attach_record(SessionDateExObject *self, session_date_t *header, int owner, PyObject *keeper) {
    attach_to(self, header, owner, keeper);
}

void release_record(SessionDateObject *self) { release_from(self); }

void release_record(SessionDateExObject *self) { release_from(self); }

} // namespace venuecal
