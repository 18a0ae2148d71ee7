// SessionDateEx: a session_date_t as an object of its own. Everything it
// reports is read from the record at the moment of the call, so views and
// forks see each other's changes; in-place addition is the only operation
// that changes a record.
#include "exchange_profile/session_date_common.h"

#include <cstdlib>

#include "calendar/date_compare.h"
#include "calendar/session_date.h"
#include "dates/date_ordinal.h"
#include "dates/date_rules.h"
#include "pyapi/arg_errors.h"
#include "pyapi/capi_table.h"
#include "pyapi/method.h"
#include "pyapi/override.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"

using py::Ref;

namespace venuecal {

namespace {

// Valid only for objects with the SessionDateExObject layout; where the other operand may be
// anything, is_date_ex checks it first.
SessionDateExObject *as_ex(PyObject *self) { return reinterpret_cast<SessionDateExObject *>(self); }
PyTypeObject *as_type(PyObject *cls) { return reinterpret_cast<PyTypeObject *>(cls); }

// Also true for subclasses of SessionDateEx.
bool is_date_ex(PyObject *obj) { return PyObject_TypeCheck(obj, &SessionDateEx_Type); }

// The record, or null with the no-record error for a shell.
session_date_t *record_of(PyObject *self) {
    // Read from the object on every call, so a record moved by += shows at once through every
    // holder.
    session_date_t *record = as_ex(self)->header;
    if (record == nullptr) raise_no_record(self);
    return record;
}

// An object of `type` without a record.
PyObject *alloc_shell(PyTypeObject *type) {
    // The default tp_alloc zero-fills, so header, owner and keeper start empty.
    PyObject *self = type->tp_alloc(type, 0);
    if (self != nullptr) as_ex(self)->vtable = &session_date_ex_vtable;
    return self;
}

// Gives `self` the record with the keeper it lies in (borrowed; null for a
// record kept alive elsewhere), in place of one it held before.
void attach(PyObject *self, session_date_t *header, int owner, PyObject *keeper) {
    // Written again here so an object made by a subclass constructor also carries this table.
    as_ex(self)->vtable = &session_date_ex_vtable;
    attach_record(as_ex(self), header, owner, keeper);
}

// A new SessionDateEx (exactly this class) over `header`, sharing `keeper`.
PyObject *over_record(session_date_t *header, int owner, PyObject *keeper) {
    // Always exactly the base class, even when the source is a subclass: forks, views and
    // arithmetic results are all plain SessionDateEx.
    PyObject *self = alloc_shell(&SessionDateEx_Type);
    if (self != nullptr) attach(self, header, owner, keeper);
    return self;
}

// ---- C-level table ----

PyObject *c_from_header(session_date_t *header, int owner) {
    Ref keeper;
    // keep_record fills `keeper` for the record; if it fails, its error stands and no object is
    // made.
    if (!keep_record(header, owner, keeper)) return nullptr;
    return over_record(header, owner, keeper.get()); // on failure the keeper frees an owned record
}

// Takes over a record just allocated by the caller, with owner 1.
PyObject *adopt(session_date_t *record) { return c_from_header(record, 1); }

// A fork is a view (owner 0) of the same record with the same keeper, so the record lives while
// either object does, and += through one shows in the other.
PyObject *fork_here(SessionDateExObject *self) { return over_record(self->header, 0, self->keeper); }

PyObject *session_date_ex_fork(PyObject *self, PyObject *) { return fork_here(as_ex(self)); }

PyObject *c_fork(SessionDateExObject *self) {
    // When the object's class replaces fork, that replacement is called instead, so copy.copy and
    // zero-day arithmetic follow a subclass's own fork.
    py::Override override(self, &SessionDateEx_Type, "fork", session_date_ex_fork);
    if (override.absent()) return fork_here(self);
    return override.call().release();
}

// ---- construction and destruction ----

// A shell of `cls` as its constructor makes it from 0, 0, 0 and
// no_alloc=True, checked to be a SessionDateEx.
PyObject *shell_of(PyObject *cls) {
    // The base class needs no constructor call.
    if (as_type(cls) == &SessionDateEx_Type) return alloc_shell(&SessionDateEx_Type);
    // A subclass constructor is called with a placeholder day and no_alloc=True, so it makes no
    // record; the real record is attached afterwards.
    Ref args = Ref::steal(Py_BuildValue("(iii)", 0, 0, 0));
    Ref kwargs = Ref::steal(Py_BuildValue("{s:O}", "no_alloc", Py_True));
    if (!args || !kwargs) return nullptr;
    Ref shell = Ref::steal(PyObject_Call(cls, args.get(), kwargs.get()));
    if (!shell) return nullptr;
    // Anything else is refused, because attach would write into an object without the
    // SessionDateEx layout.
    if (!is_date_ex(shell.get())) {
        PyErr_Format(PyExc_TypeError, "%.200s() did not return a SessionDateEx (got %.200s)", as_type(cls)->tp_name,
                     Py_TYPE(shell.get())->tp_name);
        return nullptr;
    }
    return shell.release();
}

// An instance of `cls` owning `record`; the record is freed on failure.
PyObject *adopt_into(PyObject *cls, session_date_t *record) {
    Ref keeper;
    // The keeper is made before the shell: if making the shell fails, dropping `keeper` on return
    // frees the record.
    if (!keep_record(record, 1, keeper)) return nullptr;
    PyObject *shell = shell_of(cls);
    // attach replaces whatever the constructor left, which with no_alloc is no record.
    if (shell != nullptr) attach(shell, record, 1, keeper.get());
    return shell;
}

// A new owning object of `type` for the day, its session type resolved.
PyObject *new_owning(PyTypeObject *type, const session_date_t &day) {
    // The shell comes first; if the record or keeper cannot be had, the Ref drops the shell.
    Ref self = Ref::steal(alloc_shell(type));
    if (!self) return nullptr;
    session_date_t *record = new_resolved_record(type, day);
    Ref keeper;
    if (record == nullptr || !keep_record(record, 1, keeper)) return nullptr;
    attach(self.get(), record, 1, keeper.get());
    return self.release();
}

// The record goes with the last holder of its keeper, this object or a view.
void session_date_ex_dealloc(PyObject *self) {
    // The record is released before the memory goes, so dropping the keeper, which may free the
    // record, happens while the object is still whole.
    release_record(as_ex(self));
    Py_TYPE(self)->tp_free(self);
}

PyObject *session_date_ex_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    static constexpr const char *kNames[] = {"year", "month", "day", "no_alloc"};
    static constexpr py::Signature kSignature{.function = "SessionDateEx", .names = kNames, .required = 3,
                                              .positional = 3};
    PyObject *values[4];
    if (!py::bind_tuple(kSignature, args, kwds, values)) return nullptr;
    // slot() maps each name to its index in `values`; an optional argument not passed is null.
    PyObject *no_alloc_obj = values[kSignature.slot("no_alloc")];
    session_date_t day{};
    // The day is converted even with no_alloc, so values too wide for their fields raise
    // OverflowError either way.
    if (!day_from_args(values[kSignature.slot("year")], values[kSignature.slot("month")],
                       values[kSignature.slot("day")], &day)) {
        return nullptr;
    }
    // -1 from PyObject_IsTrue means the truth test raised.
    const int no_alloc = no_alloc_obj ? PyObject_IsTrue(no_alloc_obj) : 0;
    if (no_alloc < 0) return nullptr;
    // A shell's record getters raise until a record is attached, as shell_of and adopt_into do.
    if (no_alloc) return alloc_shell(type);
    return new_owning(type, day);
}

// ---- class methods: instances of `cls` ----

PyObject *session_date_ex_from_unix(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    session_date_t *record = record_from_unix(cls, args, nargs, kwnames);
    // The resolved record goes into an instance of `cls`, by the constructor route of shell_of for
    // subclasses.
    return record ? adopt_into(cls, record) : nullptr;
}

PyObject *session_date_ex_from_ordinal(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    session_date_t *record = record_from_ordinal(cls, args, nargs, kwnames);
    // Same route as from_unix; the record's session type stays 0.
    return record ? adopt_into(cls, record) : nullptr;
}

PyObject *session_date_ex_from_pydate(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr py::Signature kSignature{.function = "from_pydate", .names = kDateArgName, .required = 1};
    PyObject *dt = date_arg(kSignature, args, nargs, kwnames);
    if (dt == nullptr) return nullptr;
    const session_date_t day = day_of_pydate(dt);
    // Subclasses are built by calling cls with the three numbers, so their own constructor decides
    // how the record is made.
    if (as_type(cls) == &SessionDateEx_Type) return new_owning(&SessionDateEx_Type, day);
    return PyObject_CallFunction(cls, "iii", int{day.year}, int{day.month}, int{day.day});
}

PyObject *session_date_ex_unix_to_ordinal(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"unix_ts"};
    static constexpr py::Signature kSignature{.function = "unix_to_ordinal", .names = kNames, .required = 1};
    double unix_ts = 0.0;
    if (!py::bind_double(kSignature, args, nargs, kwnames, &unix_ts)) return nullptr;
    bool is_nan = false;
    // Out of range gives 4294967295 and NaN gives 0, and is_nan is not passed on.
    return PyLong_FromUnsignedLong(unix_to_ordinal(unix_ts, &is_nan)); // NaN gives 0
}

// ---- properties ----

PyObject *get_year(PyObject *self, void *) {
    const session_date_t *record = record_of(self);
    return record ? PyLong_FromLong(record->year) : nullptr;
}

PyObject *get_month(PyObject *self, void *) {
    const session_date_t *record = record_of(self);
    return record ? PyLong_FromLong(record->month) : nullptr;
}

PyObject *get_day(PyObject *self, void *) {
    const session_date_t *record = record_of(self);
    return record ? PyLong_FromLong(record->day) : nullptr;
}

PyObject *get_session_type(PyObject *self, void *) {
    const session_date_t *record = record_of(self);
    // The stored number becomes the matching member of the SessionType enum held in the module
    // state.
    return record ? enum_member(state().session_type, record->session_type) : nullptr;
}

// ---- methods on the record ----

PyObject *to_pydate(PyObject *self) {
    const session_date_t *record = record_of(self);
    return record ? pydate_of(*record) : nullptr;
}

PyObject *session_date_ex_to_pydate(PyObject *self, PyObject *) { return to_pydate(self); }

PyObject *session_date_ex_to_ordinal(PyObject *self, PyObject *) {
    return PyLong_FromUnsignedLong(c_ex_profile_date_to_ordinal(as_ex(self)->header));
}

PyObject *session_date_ex_is_valid(PyObject *self, PyObject *) {
    return PyBool_FromLong(c_ex_profile_date_is_valid(as_ex(self)->header));
}

PyObject *session_date_ex_is_weekend(PyObject *self, PyObject *) {
    // Pure arithmetic on the day number: the session type plays no part, so only Saturdays and
    // Sundays count.
    return PyBool_FromLong(ordinal_is_weekend(c_ex_profile_date_to_ordinal(as_ex(self)->header)));
}

PyObject *session_date_ex_timestamp(PyObject *self, PyObject *) {
    return PyFloat_FromDouble(c_ex_profile_session_date_to_unix(as_ex(self)->header));
}

PyObject *session_date_ex_add_days(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"days"};
    static constexpr py::Signature kSignature{.function = "add_days", .names = kNames, .required = 1};
    PyObject *days_obj;
    int64_t days = 0;
    // The count is narrowed to 64 bits signed; a larger int raises OverflowError.
    if (!py::bind(kSignature, args, nargs, kwnames, &days_obj) || !py::to_c_int(days_obj, &days, "int64_t")) {
        return nullptr;
    }
    // Zero days steps backwards by nothing: a new owning copy, not a view.
    session_date_t *result = record_days_from(Py_TYPE(self), as_ex(self)->header, days);
    // adopt builds exactly SessionDateEx, although the MemoryError names type(self).
    return result ? adopt(result) : nullptr;
}

// copy.copy gives a view sharing the record, through c_fork so an overridden fork is honoured;
// deepcopy gives a record of its own.
PyObject *session_date_ex_copy(PyObject *self, PyObject *) { return c_fork(as_ex(self)); }

PyObject *session_date_ex_deepcopy(PyObject *self, PyObject *) {
    const session_date_t *record = record_of(self);
    if (record == nullptr) return nullptr;
    // The copy keeps the session type as stored; the memo argument is not used.
    session_date_t *copy = copy_of(Py_TYPE(self), *record);
    return copy ? adopt(copy) : nullptr;
}

// to_pydate may return null with its error set; reduce_to_pydate lets that error stand.
PyObject *session_date_ex_reduce(PyObject *self, PyObject *) { return reduce_to_pydate(self, to_pydate(self)); }

// ---- methods delegated to the plain date ----

// `name` of to_pydate() called with the given arguments.
PyObject *delegate(PyObject *self, const char *name, PyObject *args, PyObject *kwargs) {
    // Each call builds a fresh datetime.date from the record, so the result follows the plain
    // date's rules and ignores the session type.
    Ref plain = Ref::steal(to_pydate(self));
    if (!plain) return nullptr;
    Ref method = Ref::steal(PyObject_GetAttrString(plain.get(), name));
    if (!method) return nullptr;
    // Null `args` means a call without arguments.
    if (args == nullptr) return PyObject_CallNoArgs(method.get());
    return PyObject_Call(method.get(), args, kwargs);
}

PyObject *session_date_ex_ctime(PyObject *self, PyObject *) { return delegate(self, "ctime", nullptr, nullptr); }

PyObject *session_date_ex_isocalendar(PyObject *self, PyObject *) {
    return delegate(self, "isocalendar", nullptr, nullptr);
}

PyObject *session_date_ex_weekday(PyObject *self, PyObject *) { return delegate(self, "weekday", nullptr, nullptr); }

// The arguments pass through unchanged, so isoformat accepts whatever date.isoformat accepts.
PyObject *session_date_ex_isoformat(PyObject *self, PyObject *args, PyObject *kwargs) {
    return delegate(self, "isoformat", args, kwargs);
}

PyObject *session_date_ex_strftime(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"format"};
    static constexpr py::Signature kSignature{.function = "strftime", .names = kNames, .required = 1};
    PyObject *format;
    if (!py::bind(kSignature, args, nargs, kwnames, &format)) return nullptr;
    Ref call_args = Ref::steal(PyTuple_Pack(1, format));
    if (!call_args) return nullptr;
    return delegate(self, "strftime", call_args.get(), nullptr);
}

PyObject *session_date_ex_format(PyObject *self, PyObject *format_spec) {
    // Checked first, so a non-str spec raises TypeError naming format_spec rather than the plain
    // date's own error.
    if (!py::check_arg_type(format_spec, &PyUnicode_Type, "format_spec", false)) return nullptr;
    Ref call_args = Ref::steal(PyTuple_Pack(1, format_spec));
    if (!call_args) return nullptr;
    return delegate(self, "__format__", call_args.get(), nullptr);
}

// ---- operators ----

// The calendar day of another date as a key record (session type 0).
bool other_day(PyObject *other, session_date_t *key, const session_date_t **record) {
    // A SessionDateEx is compared through its own record; a date through a key built in `key`,
    // which must outlive the returned pointer.
    if (is_date_ex(other)) {
        *record = as_ex(other)->header;
        return true;
    }
    // datetime.datetime passes PyDate_Check as a date subclass, and only its calendar day is used.
    if (PyDate_Check(other)) {
        *key = day_of_pydate(other);
        *record = key;
        return true;
    }
    return false;
}

// Three-way order of two records: the same record is equal to itself, a
// missing record sorts before any other, else by year, month and day.
int compare_records(const session_date_t *a, const session_date_t *b) {
    // The same pointer is equal: two views of one record, or two shells with no record.
    if (a == b) return 0;
    if (a == nullptr) return -1;
    if (b == nullptr) return 1;
    // The session type is not compared, so a SessionDateEx equals a date of the same day.
    return velmora::calendar::compare_days(*a, *b);
}

PyObject *session_date_ex_richcompare(PyObject *self, PyObject *other, int op) {
    session_date_t key{};
    const session_date_t *theirs = nullptr;
    // Unsupported types do not get NotImplemented; raise_cannot handles them.
    if (!other_day(other, &key, &theirs)) return raise_cannot("compare", self, other);
    const int order = compare_records(as_ex(self)->header, theirs);
    // For 2024-03-05 against date(2024, 3, 6), order is -1, so < is true and == is false.
    Py_RETURN_RICHCOMPARE(order, 0, op);
}

Py_hash_t session_date_ex_hash(PyObject *self) {
    // The hash is the day number, so every view of the same day hashes alike.
    return static_cast<Py_hash_t>(c_ex_profile_date_to_ordinal(as_ex(self)->header));
}

PyObject *raise_add_needs_timedelta(PyObject *self, PyObject *other) {
    PyErr_Format(PyExc_TypeError, "Can only add timedelta to %s, not %s", py::short_type_name(Py_TYPE(self)),
                 py::short_type_name(Py_TYPE(other)));
    return nullptr;
}

// No reflected addition: timedelta + SessionDateEx is left unsupported.
PyObject *session_date_ex_add(PyObject *self, PyObject *other) {
    // nb_add may be reached with this object on the right; that case gives NotImplemented.
    if (!is_date_ex(self)) Py_RETURN_NOTIMPLEMENTED;
    if (!PyDelta_Check(other)) return raise_add_needs_timedelta(self, other);
    // Only whole days count: timedelta(days=1, hours=23) adds one day, and timedelta(hours=-1),
    // held as days -1 plus 82800 seconds, steps one day back.
    const int days = PyDateTime_DELTA_GET_DAYS(other); // seconds and microseconds are ignored
    // Zero days gives a view of the same record through c_fork, not a new record.
    if (days == 0) return c_fork(as_ex(self));
    session_date_t *result = new_zeroed_record(Py_TYPE(self));
    if (result == nullptr) return nullptr;
    // step_for_delta frees the record on failure and sets the ValueError.
    result = step_for_delta(result, as_ex(self)->header, days, self, "+", other);
    return result ? adopt(result) : nullptr;
}

PyObject *session_date_ex_inplace_add(PyObject *self, PyObject *other) {
    if (!is_date_ex(self)) Py_RETURN_NOTIMPLEMENTED;
    if (!PyDelta_Check(other)) return raise_add_needs_timedelta(self, other);
    const int days = PyDateTime_DELTA_GET_DAYS(other);
    if (days != 0) {
        // The record moves in place, with every view of it; on failure it
        // stays as it was.
        session_date_t *record = as_ex(self)->header;
        // The record is both source and destination of the step.
        if (step_days(record, days, record) != 0) return raise_step_out_of_range(self, "+", other);
    }
    // nb_inplace_add must return a new reference, here to self.
    return Py_NewRef(self);
}

// a - b with the session date a on the left.
PyObject *subtract(PyObject *a, PyObject *b) {
    session_date_t key{};
    const session_date_t *start = nullptr;
    // A date on the right gives the range from it to the session date: 2024-03-08 minus date(2024,
    // 3, 4) is the range from 03-04 to 03-08.
    if (other_day(b, &key, &start)) return range_between(start, as_ex(a)->header);
    if (PyDelta_Check(b)) {
        const int days = PyDateTime_DELTA_GET_DAYS(b);
        // As in addition, zero days gives a view of the same record.
        if (days == 0) return c_fork(as_ex(a));
        // Here even a record that cannot be had is reported as out of range.
        auto *result = static_cast<session_date_t *>(std::calloc(1, sizeof(session_date_t)));
        // Negated in 64 bits, so negating any int count of days cannot overflow.
        result = step_for_delta(result, as_ex(a)->header, -static_cast<int64_t>(days), a, "-", b);
        return result ? adopt(result) : nullptr;
    }
    return raise_cannot("subtract", a, b);
}

// b - a with the session date a on the right: the range from a to b.
PyObject *subtract_from(PyObject *a, PyObject *b) {
    session_date_t key{};
    const session_date_t *end = nullptr;
    // b - a gives the range from the session date to the other day.
    if (other_day(b, &key, &end)) return range_between(as_ex(a)->header, end);
    return raise_cannot("subtract", a, b);
}

PyObject *session_date_ex_subtract(PyObject *left, PyObject *right) {
    // nb_subtract is reached with a SessionDateEx on either side; the reflected case swaps the
    // operands so the helper always gets the session date first.
    if (is_date_ex(left)) return subtract(left, right);
    if (is_date_ex(right)) return subtract_from(right, left);
    Py_RETURN_NOTIMPLEMENTED;
}

PyObject *session_date_ex_repr(PyObject *self) {
    const session_date_t *record = record_of(self);
    // Only the day is shown, not the session type.
    return record ? repr_of(self, *record) : nullptr;
}

// ---- type ----

constexpr int kFast = METH_FASTCALL | METH_KEYWORDS;

PyMethodDef session_date_ex_methods[] = {
    py::method<kFast | METH_CLASS>("from_unix", session_date_ex_from_unix,
        "SessionDateEx.from_unix(type cls, double unix_ts) -> SessionDateEx"),
    py::method<kFast | METH_CLASS>("from_ordinal", session_date_ex_from_ordinal,
        "SessionDateEx.from_ordinal(type cls, uint32_t ordinal) -> SessionDateEx"),
    py::method<kFast | METH_CLASS>("from_pydate", session_date_ex_from_pydate,
        "SessionDateEx.from_pydate(type cls, date dt) -> SessionDateEx"),
    {"today", date_today, METH_NOARGS | METH_CLASS, "SessionDateEx.today(type cls) -> SessionDateEx"},
    py::method<kFast | METH_CLASS>("fromisoformat", date_fromisoformat,
        "SessionDateEx.fromisoformat(type cls, str date_str) -> SessionDateEx"),
    py::method<kFast | METH_CLASS>("fromisocalendar", date_fromisocalendar,
        "SessionDateEx.fromisocalendar(type cls, int year, int week, int weekday) -> SessionDateEx"),
    py::method<kFast | METH_CLASS>("unix_to_ordinal", session_date_ex_unix_to_ordinal,
        "SessionDateEx.unix_to_ordinal(type cls, double unix_ts) -> int"),
    py::method<kFast | METH_STATIC>("is_leap_year", date_is_leap_year,
        "SessionDateEx.is_leap_year(uint16_t year) -> bool"),
    py::method<kFast | METH_STATIC>("days_in_month", date_days_in_month,
        "SessionDateEx.days_in_month(uint16_t year, uint8_t month) -> int"),
    {"fork", session_date_ex_fork, METH_NOARGS, "SessionDateEx.fork(self) -> SessionDateEx"},
    {"__copy__", session_date_ex_copy, METH_NOARGS, "SessionDateEx.__copy__(self) -> SessionDateEx"},
    {"__deepcopy__", session_date_ex_deepcopy, METH_O, "SessionDateEx.__deepcopy__(self, memo) -> SessionDateEx"},
    {"__reduce__", session_date_ex_reduce, METH_NOARGS, "SessionDateEx.__reduce__(self) -> tuple"},
    {"to_pydate", session_date_ex_to_pydate, METH_NOARGS, "SessionDateEx.to_pydate(self) -> date"},
    {"to_ordinal", session_date_ex_to_ordinal, METH_NOARGS, "SessionDateEx.to_ordinal(self) -> int"},
    {"is_valid", session_date_ex_is_valid, METH_NOARGS, "SessionDateEx.is_valid(self) -> bool"},
    {"is_weekend", session_date_ex_is_weekend, METH_NOARGS, "SessionDateEx.is_weekend(self) -> bool"},
    {"timestamp", session_date_ex_timestamp, METH_NOARGS, "SessionDateEx.timestamp(self) -> float"},
    py::method<kFast>("add_days", session_date_ex_add_days,
        "SessionDateEx.add_days(self, int64_t days) -> SessionDateEx"),
    {"ctime", session_date_ex_ctime, METH_NOARGS, "SessionDateEx.ctime(self) -> str"},
    {"isocalendar", session_date_ex_isocalendar, METH_NOARGS, "SessionDateEx.isocalendar(self) -> tuple"},
    py::method<METH_VARARGS | METH_KEYWORDS>("isoformat", session_date_ex_isoformat,
        "SessionDateEx.isoformat(self, *args, **kwargs) -> str"),
    py::method<kFast>("strftime", session_date_ex_strftime, "SessionDateEx.strftime(self, format) -> str"),
    {"weekday", session_date_ex_weekday, METH_NOARGS, "SessionDateEx.weekday(self) -> int"},
    {"__format__", session_date_ex_format, METH_O, "SessionDateEx.__format__(self, str format_spec) -> str"},
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef session_date_ex_getset[] = {
    {"year", get_year, nullptr, "Year of the record.", nullptr},
    {"month", get_month, nullptr, "Month of the record.", nullptr},
    {"day", get_day, nullptr, "Day of the record.", nullptr},
    {"session_type", get_session_type, nullptr, "SessionType of the record.", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Only addition, subtraction and in-place addition are defined; other operators fall back to
// Python's defaults.
PyNumberMethods session_date_ex_as_number = {
    .nb_add = session_date_ex_add,
    .nb_subtract = session_date_ex_subtract,
    .nb_inplace_add = session_date_ex_inplace_add,
};

} // namespace

// c_fork is in the table so C callers get the same honouring of an overridden fork as copy.copy.
SessionDateExVtable session_date_ex_vtable = {c_from_header, c_fork};

// An object holds one reference, its record's keeper, through which no cycle
// can pass: the class needs no GC support (SessionDate is a GC type and
// visits its keeper, see pyapi/keeper.h).
PyTypeObject SessionDateEx_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.exchange_profile.venuecal.SessionDateEx",
    .tp_basicsize = sizeof(SessionDateExObject),
    .tp_dealloc = session_date_ex_dealloc,
    .tp_repr = session_date_ex_repr,
    .tp_as_number = &session_date_ex_as_number,
    .tp_hash = session_date_ex_hash,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE,
    .tp_doc = "SessionDateEx(year, month, day, *, no_alloc=False)\n"
              "A calendar day with its session type, with timedelta arithmetic and the date-like methods.",
    .tp_richcompare = session_date_ex_richcompare,
    .tp_methods = session_date_ex_methods,
    .tp_getset = session_date_ex_getset,
    .tp_new = session_date_ex_new,
};

bool ready_session_date_ex(PyObject *module) {
    return py::add_type(module, &SessionDateEx_Type, &session_date_ex_vtable, SESSION_DATE_EX_VTABLE_TEXT);
}

// A view (owner 0) sharing the borrowed keeper, which keeps the record alive while the view
// exists.
PyObject *session_date_ex_view(session_date_t *record, PyObject *keeper) {
    return over_record(record, 0, keeper);
}

} // namespace venuecal
