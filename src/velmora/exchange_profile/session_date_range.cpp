// SessionDateRange: a session_date_range_t shown as a read-only sequence of
// SessionDate views, one per day, made once when the record is attached.
// Membership and index search the record by bisection and touch no view.
//
// Lifetime: the views read the record in place; the range and each view hold
// the record's keeper (venuecal_internal.h), so views stay valid after the range
// is dropped, and range and views form no reference cycle.
#include "exchange_profile/venuecal_internal.h"

#include "calendar/date_compare.h"
#include "calendar/trade_calendar.h"
#include "pyapi/arg_errors.h"
#include "pyapi/capi_table.h"
#include "pyapi/method.h"
#include "pyapi/override.h"
#include "pyapi/pickling.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"

using py::Ref;

namespace venuecal {

namespace {

// This is a plain cast, valid because every object of these types starts with a
// SessionDateRangeObject.
SessionDateRangeObject *as_range(PyObject *self) { return reinterpret_cast<SessionDateRangeObject *>(self); }
PyObject *as_object(SessionDateRangeObject *self) { return reinterpret_cast<PyObject *>(self); }

// An object of `type` without a record, its views None.
PyObject *alloc_shell(PyTypeObject *type) {
    // The type sets no tp_alloc of its own, so the inherited default zero-fills the object:
    // header, owner and keeper start null or zero, and only the three view fields need None.
    PyObject *self = type->tp_alloc(type, 0);
    if (self == nullptr) return nullptr;
    SessionDateRangeObject *range = as_range(self);
    // Every instance, subclasses included, carries the C table, so C callers reach c_from_header
    // and c_to_list through the object.
    range->vtable = &session_date_range_vtable;
    range->start_date = Py_NewRef(Py_None);
    range->end_date = Py_NewRef(Py_None);
    range->dates = Py_NewRef(Py_None);
    return self;
}

// Attaches `header` with its keeper (borrowed; null for a record kept alive
// elsewhere) and builds the views, which share the keeper. On failure the
// record stays with the range.
bool attach(PyObject *self, session_date_range_t *header, int owner, PyObject *keeper) {
    SessionDateRangeObject *range = as_range(self);
    range->header = header;
    range->owner = owner;
    py::replace_field(range->keeper, keeper);
    Ref start = Ref::steal(session_date_view(&header->start_date, keeper));
    if (!start) return false;
    Ref end = Ref::steal(session_date_view(&header->end_date, keeper));
    if (!end) return false;
    // n_days is a uint64_t. A count above PY_SSIZE_T_MAX cannot size a tuple, so it is reported as
    // MemoryError before any allocation.
    if (header->n_days > static_cast<uint64_t>(PY_SSIZE_T_MAX)) {
        PyErr_NoMemory();
        return false;
    }
    const auto n_days = static_cast<Py_ssize_t>(header->n_days);
    Ref views = Ref::steal(PyTuple_New(n_days));
    if (!views) return false;
    // PyTuple_SET_ITEM takes over each view. On an early return the unfilled slots are still null,
    // and dropping the tuple skips them.
    for (Py_ssize_t i = 0; i < n_days; ++i) {
        PyObject *view = session_date_view(&header->dates[i], keeper);
        if (view == nullptr) return false;
        PyTuple_SET_ITEM(views.get(), i, view);
    }
    // The three fields change only once every view exists, so a failure leaves them at None rather
    // than half built.
    py::replace_field(range->start_date, start.get());
    py::replace_field(range->end_date, end.get());
    py::replace_field(range->dates, views.get());
    return true;
}

// A new range of `type` over `header`, handed over when `owner` is 1.
PyObject *range_over(PyTypeObject *type, session_date_range_t *header, int owner) {
    Ref keeper;
    // If keep_record fails it returns false with its error set, and no object is made.
    if (!keep_record(header, owner, keeper)) return nullptr;
    Ref self = Ref::steal(alloc_shell(type));
    // If either step fails, the Ref drops the partly built range, and its dealloc releases the
    // keeper it took.
    if (!self || !attach(self.get(), header, owner, keeper.get())) return nullptr;
    return self.release();
}

// ---- C-level table ----

PyObject *c_from_header(session_date_range_t *header, int owner) {
    // A null header is refused with ValueError before keep_record sees it.
    if (header == nullptr) {
        PyErr_SetString(PyExc_ValueError, "SessionDateRange needs a record");
        return nullptr;
    }
    return range_over(&SessionDateRange_Type, header, owner);
}

// The record, or null with the no-record error for a shell.
session_date_range_t *record_of(PyObject *self) {
    session_date_range_t *record = as_range(self)->header;
    // raise_no_record sets the error. The caller sees the null record and returns its own failure
    // value.
    if (record == nullptr) raise_no_record(self);
    return record;
}

PyObject *to_list_here(SessionDateRangeObject *self) {
    const session_date_range_t *record = record_of(as_object(self));
    if (record == nullptr) return nullptr;
    // attach refuses counts above PY_SSIZE_T_MAX, so this cast cannot overflow for an attached
    // record.
    const auto n_days = static_cast<Py_ssize_t>(record->n_days);
    Ref list = Ref::steal(PyList_New(n_days));
    if (!list) return nullptr;
    for (Py_ssize_t i = 0; i < n_days; ++i) {
        // Each element is a new plain datetime.date built from the record, not one of the stored
        // views.
        PyObject *date = pydate_of(record->dates[i]);
        if (date == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), i, date);
    }
    return list.release();
}

PyObject *session_date_range_to_list(PyObject *self, PyObject *) { return to_list_here(as_range(self)); }

PyObject *c_to_list(SessionDateRangeObject *self) {
    // If self's class supplies its own to_list in place of session_date_range_to_list, that method
    // is called and its result returned. Otherwise the C path runs directly.
    py::Override override(self, &SessionDateRange_Type, "to_list", session_date_range_to_list);
    if (override.absent()) return to_list_here(self);
    return override.call().release();
}

// ---- construction and destruction ----

PyObject *session_date_range_new(PyTypeObject *type, PyObject *args, PyObject *kwds) {
    static constexpr const char *kNames[] = {"start_date", "end_date", "no_alloc"};
    static constexpr py::Signature kSignature{.function = "SessionDateRange", .names = kNames, .required = 2,
                                              .positional = 2};
    PyObject *values[3];
    if (!py::bind_tuple(kSignature, args, kwds, values)) return nullptr;
    PyObject *start = values[kSignature.slot("start_date")], *end = values[kSignature.slot("end_date")];
    PyObject *no_alloc_obj = values[kSignature.slot("no_alloc")];
    // no_alloc is null when not passed. PyObject_IsTrue returns -1 when truth testing raises.
    const int no_alloc = no_alloc_obj ? PyObject_IsTrue(no_alloc_obj) : 0;
    if (no_alloc < 0) return nullptr;
    // With no_alloc the two ends are neither type-checked nor read. The shell's start_date,
    // end_date and dates give None, and its n_days and len raise.
    if (no_alloc) return alloc_shell(type);

    // Passing false means None is refused as well as any other type.
    if (!py::check_arg_type(start, &SessionDate_Type, "start_date", false) ||
        !py::check_arg_type(end, &SessionDate_Type, "end_date", false)) {
        return nullptr;
    }
    const session_date_t *start_record = session_date_record(start);
    // A null record means session_date_record has already set an error.
    if (start_record == nullptr) return nullptr;
    const session_date_t *end_record = session_date_record(end);
    if (end_record == nullptr) return nullptr;
    // A reversed span, a span without a trading day and an exhausted heap all
    // come back as null.
    session_date_range_t *record = c_ex_profile_trade_calendar_between(start_record, end_record);
    // A null from the calendar can mean any of the cases listed above. All of them become the
    // type's allocation error.
    if (record == nullptr) return raise_alloc_failed(type);
    // With owner set to 1, the new range takes over the record the calendar made.
    return range_over(type, record, 1);
}

int session_date_range_traverse(PyObject *self, visitproc visit, void *arg) {
    SessionDateRangeObject *range = as_range(self);
    Py_VISIT(range->start_date);
    Py_VISIT(range->end_date);
    Py_VISIT(range->dates);
    // The keeper is a Python object that the range holds, so it is visited too, which lets the
    // collector see cycles running through it.
    Py_VISIT(range->keeper);
    return 0;
}

// The views go; the keeper stays until the range does, since the range
// still reads its record.
int session_date_range_clear(PyObject *self) {
    SessionDateRangeObject *range = as_range(self);
    // The fields become None, not null, so the getters, subscript and iteration still find a valid
    // object after a clear.
    py::replace_field(range->start_date, Py_None);
    py::replace_field(range->end_date, Py_None);
    py::replace_field(range->dates, Py_None);
    return 0;
}

void session_date_range_dealloc(PyObject *self) {
    // The object is untracked first so the collector cannot visit it while its fields are being
    // released.
    PyObject_GC_UnTrack(self);
    SessionDateRangeObject *range = as_range(self);
    py::replace_field(range->start_date, nullptr);
    py::replace_field(range->end_date, nullptr);
    py::replace_field(range->dates, nullptr);
    // header is cleared before the keeper is released, because releasing the keeper may free the
    // record.
    range->header = nullptr;
    py::replace_field(range->keeper, nullptr); // the record goes with the last holder of its keeper
    Py_TYPE(self)->tp_free(self);
}

// ---- properties ----

PyObject *get_n_days(PyObject *self, void *) {
    const session_date_range_t *record = record_of(self);
    return record ? PyLong_FromUnsignedLongLong(record->n_days) : nullptr;
}

// A null field falls back to None, so a getter always returns a new reference.
PyObject *stored(PyObject *view) { return Py_NewRef(view ? view : Py_None); }

PyObject *get_start_date(PyObject *self, void *) { return stored(as_range(self)->start_date); }
PyObject *get_end_date(PyObject *self, void *) { return stored(as_range(self)->end_date); }
PyObject *get_dates(PyObject *self, void *) { return stored(as_range(self)->dates); }

// ---- sequence ----

Py_ssize_t session_date_range_length(PyObject *self) {
    const session_date_range_t *record = record_of(self);
    // -1 with the no-record error set makes len() raise for a shell.
    return record ? static_cast<Py_ssize_t>(record->n_days) : -1;
}

PyObject *session_date_range_subscript(PyObject *self, PyObject *key) {
    // Subscript reads the stored views, not the record, so a shell (views None) gives the
    // TypeError below.
    PyObject *views = as_range(self)->dates;
    if (views == nullptr || !PyTuple_Check(views)) {
        PyErr_SetString(PyExc_TypeError, "'NoneType' object is not subscriptable");
        return nullptr;
    }
    // An integer index only: a slice or any other key raises TypeError.
    Py_ssize_t index = PyNumber_AsSsize_t(key, PyExc_IndexError);
    if (index == -1 && PyErr_Occurred()) return nullptr;
    const Py_ssize_t size = PyTuple_GET_SIZE(views);
    // Negative indexes count from the end. With 5 views, -1 becomes 4, and -6 becomes -1, which is
    // out of range.
    if (index < 0) index += size;
    if (index < 0 || index >= size) {
        PyErr_SetString(PyExc_IndexError, "tuple index out of range");
        return nullptr;
    }
    return Py_NewRef(PyTuple_GET_ITEM(views, index));
}

PyObject *session_date_range_iter(PyObject *self) {
    PyObject *views = as_range(self)->dates;
    // A shell's views are None, so iterating it raises TypeError from PyObject_GetIter.
    return PyObject_GetIter(views ? views : Py_None);
}

// The lookup key of a datetime.date (any subclass) from its year, month and
// day attributes; TypeError "Unsupported type for <what>: <type>" otherwise.
bool lookup_key(PyObject *item, const char *what, session_date_t *key) {
    // PyDate_Check also accepts datetime.datetime, a subclass of date, and only its year, month
    // and day reach the key.
    if (!PyDate_Check(item)) {
        PyErr_Format(PyExc_TypeError, "Unsupported type for %s: %s", what, py::short_type_name(Py_TYPE(item)));
        return false;
    }
    Ref year = Ref::steal(PyObject_GetAttrString(item, "year"));
    // A year that does not fit uint16_t, or a month or day that does not fit uint8_t, fails the
    // conversion and leaves its error set.
    if (!year || !py::to_c_int(year.get(), &key->year, "uint16_t")) return false;
    Ref month = Ref::steal(PyObject_GetAttrString(item, "month"));
    if (!month || !py::to_c_int(month.get(), &key->month, "uint8_t")) return false;
    Ref day = Ref::steal(PyObject_GetAttrString(item, "day"));
    if (!day || !py::to_c_int(day.get(), &key->day, "uint8_t")) return false;
    // session_type is fixed at 0 for every key.
    key->session_type = 0;
    return true;
}

// The index of the key's day in the record, or -1 when it holds no such day.
int64_t position_of(const session_date_range_t *record, const session_date_t &key) {
    const int64_t index = c_ex_profile_calendar_locate(&key, record);
    if (index < 0) return -1;
    // The located index is checked again with same_day, so a position that does not hold exactly
    // the key's day gives -1.
    return velmora::calendar::same_day(record->dates[index], key) ? index : -1;
}

int session_date_range_contains(PyObject *self, PyObject *item) {
    session_date_t key{};
    // A failed key returns -1 with its error set, so the `in` test raises instead of answering
    // False.
    if (!lookup_key(item, "membership test", &key)) return -1;
    return position_of(as_range(self)->header, key) >= 0;
}

PyObject *session_date_range_index(PyObject *self, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"item"};
    static constexpr py::Signature kSignature{.function = "index", .names = kNames, .required = 1};
    PyObject *item;
    session_date_t key{};
    if (!py::bind(kSignature, args, nargs, kwnames, &item) || !lookup_key(item, "index lookup", &key)) return nullptr;
    const int64_t index = position_of(as_range(self)->header, key);
    if (index >= 0) return PyLong_FromLongLong(index);
    // %S formats the str of the item and %R the repr of this range.
    PyErr_Format(PyExc_ValueError, "%S not found in %R", item, self);
    return nullptr;
}

// ---- text form ----

// str(view.to_pydate()) of a stored SessionDate view.
PyObject *day_text(PyObject *view) {
    // to_pydate is called as a method, so a subclass's override of it is used here.
    Ref plain = Ref::steal(PyObject_CallMethod(view, "to_pydate", nullptr));
    if (!plain) return nullptr;
    return PyObject_Str(plain.get());
}

PyObject *session_date_range_repr(PyObject *self) {
    SessionDateRangeObject *range = as_range(self);
    // A shell has no days to show; its text must not read a record.
    if (range->header == nullptr) return PyUnicode_FromFormat("<%s>(no record)", py::short_type_name(Py_TYPE(self)));
    Ref n_days = Ref::steal(PyLong_FromUnsignedLongLong(range->header->n_days));
    if (!n_days) return nullptr;
    // The "," format spec groups the thousands, so 1234 days show as "1,234".
    Ref grouped = Ref::steal(PyUnicode_FromString(","));
    if (!grouped) return nullptr;
    Ref n_days_text = Ref::steal(PyObject_Format(n_days.get(), grouped.get()));
    if (!n_days_text) return nullptr;
    Ref start = Ref::steal(day_text(range->start_date));
    if (!start) return nullptr;
    Ref end = Ref::steal(day_text(range->end_date));
    if (!end) return nullptr;
    return PyUnicode_FromFormat("<%s>(n_days=%U, start=%U, end=%U)", py::short_type_name(Py_TYPE(self)),
                                n_days_text.get(), start.get(), end.get());
}

// ---- type ----

PyMethodDef session_date_range_methods[] = {
    {"to_list", session_date_range_to_list, METH_NOARGS, "SessionDateRange.to_list(self) -> list"},
    py::method<METH_FASTCALL | METH_KEYWORDS>("index", session_date_range_index,
        "SessionDateRange.index(self, item) -> int"),
    {"__reduce__", py::refuse_pickling<py::kNoDefaultReduce>, METH_NOARGS, "SessionDateRange.__reduce__(self)"},
    {"__setstate__", py::refuse_pickling<py::kNoDefaultReduce>, METH_O, "SessionDateRange.__setstate__(self, state)"},
    {nullptr, nullptr, 0, nullptr},
};

// Each property has a null setter, so all four are read-only.
PyGetSetDef session_date_range_getset[] = {
    {"n_days", get_n_days, nullptr, "Number of days in the range.", nullptr},
    {"start_date", get_start_date, nullptr, "SessionDate view of the first day (None without a record).", nullptr},
    {"end_date", get_end_date, nullptr, "SessionDate view of the last day (None without a record).", nullptr},
    {"dates", get_dates, nullptr, "Tuple of SessionDate views, one per day (None without a record).", nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Together the sequence and mapping tables give len, `in` and integer indexing, and both report
// the same length.
PySequenceMethods session_date_range_as_sequence = {
    .sq_length = session_date_range_length,
    .sq_contains = session_date_range_contains,
};

PyMappingMethods session_date_range_as_mapping = {
    .mp_length = session_date_range_length,
    .mp_subscript = session_date_range_subscript,
};

} // namespace

// The entries must follow the field order of SessionDateRangeVtable.
SessionDateRangeVtable session_date_range_vtable = {c_from_header, c_to_list};

// Py_TPFLAGS_HAVE_GC together with traverse and clear lets the collector break cycles through the
// views and the keeper. BASETYPE lets Python subclass the type.
PyTypeObject SessionDateRange_Type = {
    .ob_base = PyVarObject_HEAD_INIT(nullptr, 0)
    .tp_name = "velmora.exchange_profile.venuecal.SessionDateRange",
    .tp_basicsize = sizeof(SessionDateRangeObject),
    .tp_dealloc = session_date_range_dealloc,
    .tp_repr = session_date_range_repr,
    .tp_as_sequence = &session_date_range_as_sequence,
    .tp_as_mapping = &session_date_range_as_mapping,
    .tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_BASETYPE | Py_TPFLAGS_HAVE_GC,
    .tp_doc = "SessionDateRange(start_date, end_date, *, no_alloc=False)\n"
              "The trading days from start_date to end_date (every calendar day without a cached calendar).",
    .tp_traverse = session_date_range_traverse,
    .tp_clear = session_date_range_clear,
    .tp_iter = session_date_range_iter,
    .tp_methods = session_date_range_methods,
    .tp_getset = session_date_range_getset,
    .tp_new = session_date_range_new,
};

bool ready_session_date_range(PyObject *module) {
    // This publishes the type on the module together with its C-level table and returns false on
    // failure.
    return py::add_type(module, &SessionDateRange_Type, &session_date_range_vtable, SESSION_DATE_RANGE_VTABLE_TEXT);
}

} // namespace venuecal
