// The Python methods that SessionDate and SessionDateEx carry alike: the
// calendar rules as static methods, the class methods that build through
// `cls.from_pydate` (so that subclasses may adapt what they make), and the
// pickled form. Each class lists these functions in its own method table,
// under its own signature lines.
#include "exchange_profile/session_date_common.h"

#include "dates/date_rules.h"
#include "pyapi/arg_errors.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"

namespace venuecal {

namespace {

// cls.from_pydate(date) of a new plain date (null: its error stands).
PyObject *call_from_pydate(PyObject *cls, PyObject *date) {
    // A null date means the datetime call that made it already failed and set its error, so
    // returning null passes that error on unchanged.
    if (date == nullptr) return nullptr;
    // The "O" format does not steal, so the Ref owns the new date and releases it after
    // from_pydate returns, whether that call succeeds or fails.
    py::Ref owned = py::Ref::steal(date);
    return PyObject_CallMethod(cls, "from_pydate", "O", owned.get());
}

// This reads the datetime C API table, which must have been imported before any of these methods
// run.
PyObject *date_type() { return reinterpret_cast<PyObject *>(PyDateTimeAPI->DateType); }

} // namespace

// The year goes through the uint16_t conversion before the calendar rule sees it, and any
// conversion failure returns null with its error.
PyObject *date_is_leap_year(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"year"};
    static constexpr py::Signature kSignature{.function = "is_leap_year", .names = kNames, .required = 1};
    PyObject *year_obj;
    uint16_t year = 0;
    if (!py::bind(kSignature, args, nargs, kwnames, &year_obj) || !py::to_c_int(year_obj, &year, "uint16_t")) {
        return nullptr;
    }
    // PyBool_FromLong maps any nonzero result of the rule to True.
    return PyBool_FromLong(c_ex_profile_is_leap_year(year));
}

PyObject *date_days_in_month(PyObject *, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"year", "month"};
    static constexpr py::Signature kSignature{.function = "days_in_month", .names = kNames, .required = 2};
    PyObject *values[2];
    if (!py::bind(kSignature, args, nargs, kwnames, values)) return nullptr;
    // The slots are looked up by name, so the order of kNames decides which of the bound values is
    // the year and which is the month.
    PyObject *year_obj = values[kSignature.slot("year")], *month_obj = values[kSignature.slot("month")];
    uint16_t year = 0;
    uint8_t month = 0;
    if (!py::to_c_int(year_obj, &year, "uint16_t") || !py::to_c_int(month_obj, &month, "uint8_t")) return nullptr;
    return PyLong_FromLong(c_ex_profile_days_in_month(year, month));
}

// This is a class method. Today's plain date comes from datetime.date.today and is then passed to
// cls.from_pydate, so a subclass gets its own type back.
PyObject *date_today(PyObject *cls, PyObject *) {
    return call_from_pydate(cls, PyObject_CallMethod(date_type(), "today", nullptr));
}

PyObject *date_fromisoformat(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"date_str"};
    static constexpr py::Signature kSignature{.function = "fromisoformat", .names = kNames, .required = 1};
    PyObject *date_str;
    if (!py::bind(kSignature, args, nargs, kwnames, &date_str)) return nullptr;
    // A non-str value, None included, is rejected here before datetime parses it.
    if (!py::check_arg_type(date_str, &PyUnicode_Type, "date_str", false)) return nullptr;
    return call_from_pydate(cls, PyObject_CallMethod(date_type(), "fromisoformat", "O", date_str));
}

PyObject *date_fromisocalendar(PyObject *cls, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames) {
    static constexpr const char *kNames[] = {"year", "week", "weekday"};
    static constexpr py::Signature kSignature{.function = "fromisocalendar", .names = kNames, .required = 3};
    PyObject *values[3];
    if (!py::bind(kSignature, args, nargs, kwnames, values)) return nullptr;
    int year = 0, week = 0, weekday = 0;
    if (!py::to_c_int(values[kSignature.slot("year")], &year, "int") ||
        !py::to_c_int(values[kSignature.slot("week")], &week, "int") ||
        !py::to_c_int(values[kSignature.slot("weekday")], &weekday, "int")) {
        return nullptr;
    }
    // The "iii" format passes the three C ints, and datetime.date.fromisocalendar raises for a
    // week or weekday out of range.
    return call_from_pydate(cls, PyObject_CallMethod(date_type(), "fromisocalendar", "iii", year, week, weekday));
}

// The result rebuilds through type(self).from_pydate on unpickling, so a subclass restores as
// itself. A null `plain` carries its own error through.
PyObject *reduce_to_pydate(PyObject *self, PyObject *plain) {
    py::Ref day = py::Ref::steal(plain);
    if (!day) return nullptr;
    py::Ref loader =
        py::Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject *>(Py_TYPE(self)), "from_pydate"));
    if (!loader) return nullptr;
    return Py_BuildValue("(O(O))", loader.get(), day.get());
}

} // namespace venuecal
