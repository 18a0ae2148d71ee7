// Argument handling of the trade classes: keyword-only constructors, the
// ticker and numeric conversions, and the interpreter's standard argument
// and result type errors.
#include <cstring>
#include <utility>

#include "base/quenlo/dealkit_internal.h"
#include "pyapi/arg_errors.h"

namespace dealkit {

using py::Ref;

namespace {

bool intern_names(KeywordTable &table) {
    Ref names = Ref::steal(PyTuple_New(static_cast<Py_ssize_t>(table.count)));
    if (!names) return false;
    for (size_t i = 0; i < table.count; ++i) {
        PyObject *name = PyUnicode_InternFromString(table.names[i]);
        if (name == nullptr) return false;
        PyTuple_SET_ITEM(names.get(), static_cast<Py_ssize_t>(i), name); // the tuple takes the reference
    }
    table.interned = names.release(); // kept for the process
    return true;
}

PyObject *name_at(const KeywordTable &table, size_t i) {
    return PyTuple_GET_ITEM(table.interned, static_cast<Py_ssize_t>(i));
}

const char *short_name(PyTypeObject *type) {
    const char *dot = std::strrchr(type->tp_name, '.');
    return dot != nullptr ? dot + 1 : type->tp_name;
}

} // namespace

bool split_keywords(KeywordTable &table, PyObject *args, PyObject *kwds, PyObject **values, Ref *extra) {
    const Py_ssize_t positional = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
    if (positional != 0) {
        PyErr_Format(PyExc_TypeError, "%s() takes 0 positional arguments but %zd %s given", table.function,
                     positional, positional == 1 ? "was" : "were");
        return false;
    }
    if (table.interned == nullptr && !intern_names(table)) return false;
    Py_ssize_t found = 0;
    for (size_t i = 0; i < table.count; ++i) {
        values[i] = nullptr;
        if (kwds == nullptr) continue;
        values[i] = PyDict_GetItemWithError(kwds, name_at(table, i)); // borrowed
        if (values[i] != nullptr) {
            ++found;
        } else if (PyErr_Occurred()) {
            return false;
        }
    }
    for (size_t i = 0; i < table.required; ++i) {
        if (values[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() needs keyword-only argument %U", table.function, name_at(table, i));
            return false;
        }
    }
    *extra = Ref();
    if (kwds == nullptr || found == PyDict_GET_SIZE(kwds)) return true;
    Ref rest = Ref::steal(PyDict_Copy(kwds));
    if (!rest) return false;
    for (size_t i = 0; i < table.count; ++i) {
        if (values[i] != nullptr && PyDict_DelItem(rest.get(), name_at(table, i)) < 0) return false;
    }
    *extra = std::move(rest);
    return true;
}

bool ticker_text(PyObject *value, const char **text) {
    if (!PyUnicode_CheckExact(value)) {
        PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", "ticker",
                     "str", Py_TYPE(value)->tp_name);
        return false;
    }
    *text = PyUnicode_AsUTF8(value);
    return *text != nullptr;
}

bool double_or(PyObject *value, double fallback, double *out) {
    if (value == nullptr) {
        *out = fallback;
        return true;
    }
    if (PyFloat_CheckExact(value)) {
        *out = PyFloat_AS_DOUBLE(value);
        return true;
    }
    const double converted = PyFloat_AsDouble(value);
    if (converted == -1.0 && PyErr_Occurred()) return false;
    *out = converted;
    return true;
}

bool int32_or(PyObject *value, int32_t fallback, int32_t *out) {
    if (value == nullptr) {
        *out = fallback;
        return true;
    }
    return py::to_c_int(value, out, "int32_t");
}

bool check_arg(PyObject *obj, PyTypeObject *expected, const char *name, bool none_ok) {
    if (obj == Py_None && none_ok) return true;
    if (PyObject_TypeCheck(obj, expected)) return true;
    PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", name,
                 short_name(expected), short_name(Py_TYPE(obj)));
    return false;
}

bool check_result(PyObject *obj, PyTypeObject *type) {
    if (obj == Py_None || PyObject_TypeCheck(obj, type)) return true;
    PyErr_Format(PyExc_TypeError, "Cannot convert %.200s to %.200s", short_name(Py_TYPE(obj)), short_name(type));
    return false;
}

bool store_extra_keywords(PyObject *self, PyObject *extra) {
    if (extra == nullptr) return true;
    Ref dict = Ref::steal(PyObject_GenericGetDict(self, nullptr));
    return dict && PyDict_Update(dict.get(), extra) == 0;
}

} // namespace dealkit
