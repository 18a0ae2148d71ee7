/*
 * Handles keyword-only arguments for the record constructors. split_keywords checks the call shape
 * and sorts the keywords into declared values and a dict of the rest. The converters turn each
 * declared value, or its absence, into a C value. store_extra_keywords then puts the rest into the
 * object's __dict__.
 */
#include "quenlo/record_keywords.h"

#include <cstring>

#include "pyapi/arg_errors.h"

namespace quenlo {

using py::Ref;

// Cuts at the last dot, so "velmora.base.quenlo.tavish.InternalData" gives "InternalData". A name
// with no dot is returned whole.
const char *short_type_name(PyObject *self) {
    const char *name = Py_TYPE(self)->tp_name;
    const char *dot = std::strrchr(name, '.');
    return dot != nullptr ? dot + 1 : name;
}

bool split_keywords(PyObject *self, PyObject *args, PyObject *kwds, const KeywordField *fields, size_t count,
                    PyObject **values, Ref *extra) {
    Py_ssize_t positional = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
    if (positional != 0) {
        PyErr_Format(PyExc_TypeError, "%s() takes 0 positional arguments but %zd %s given", short_type_name(self),
                     positional, positional == 1 ? "was" : "were");
        return false;
    }
    for (size_t i = 0; i < count; ++i) {
        // PyDict_GetItemString returns a borrowed reference, which stays valid only while kwds
        // holds it.
        values[i] = kwds != nullptr ? PyDict_GetItemString(kwds, fields[i].name) : nullptr; // borrowed
        if (values[i] == nullptr && fields[i].required) {
            PyErr_Format(PyExc_TypeError, "%s() needs keyword-only argument %s", short_type_name(self),
                         fields[i].name);
            return false;
        }
    }
    if (kwds == nullptr) return true;
    PyObject *key, *value;
    Py_ssize_t pos = 0;
    while (PyDict_Next(kwds, &pos, &key, &value)) {
        bool declared = false;
        // Every key is compared with every field name. A non-str key never counts as declared and
        // lands in extra.
        for (size_t i = 0; i < count && !declared; ++i) {
            declared = PyUnicode_Check(key) && PyUnicode_CompareWithASCIIString(key, fields[i].name) == 0;
        }
        if (declared) continue;
        // The dict is made only at the first undeclared key, so extra stays empty when every
        // keyword is declared.
        if (!*extra) {
            *extra = Ref::steal(PyDict_New());
            if (!*extra) return false;
        }
        if (PyDict_SetItem(extra->get(), key, value) < 0) return false;
    }
    return true;
}

bool ticker_text(PyObject *value, const char **text) {
    if (!PyUnicode_Check(value)) {
        PyErr_Format(PyExc_TypeError, "Argument '%.200s' has incorrect type (expected %.200s, got %.200s)", "ticker",
                     "str", Py_TYPE(value)->tp_name);
        return false;
    }
    *text = PyUnicode_AsUTF8(value);
    return *text != nullptr;
}

bool to_double(PyObject *value, double fallback, double *out) {
    if (value == nullptr) {
        *out = fallback;
        return true;
    }
    double converted = PyFloat_AsDouble(value);
    // -1.0 is also a valid result, so only a set error marks failure.
    if (converted == -1.0 && PyErr_Occurred()) return false;
    *out = converted;
    return true;
}

bool to_int32(PyObject *value, int32_t fallback, int32_t *out) {
    if (value == nullptr) {
        *out = fallback;
        return true;
    }
    return py::to_c_int(value, out, "int32_t");
}

bool to_uint64(PyObject *value, uint64_t fallback, uint64_t *out) {
    if (value == nullptr) {
        *out = fallback;
        return true;
    }
    return py::to_c_int(value, out, "uint64_t");
}

bool store_extra_keywords(PyObject *self, PyObject *extra) {
    if (extra == nullptr) return true;
    // PyObject_GenericGetDict returns a new reference to the instance dict and creates the dict if
    // absent. Keys already there are overwritten.
    Ref dict = Ref::steal(PyObject_GenericGetDict(self, nullptr));
    return dict && PyDict_Update(dict.get(), extra) == 0;
}

} // namespace quenlo
