// Keyword handling shared by the record constructors: every record class
// takes keywords only; declared fields are converted, any other keyword is
// stored in the object's `__dict__`.
//
//     static const KeywordField kFields[] = {{"ticker", true}, {"timestamp", true}, {"price", false}};
//     PyObject *values[3];   // borrowed; null where a keyword is absent
//     py::Ref extra;         // the undeclared keywords, or empty
//     if (!split_keywords(self, args, kwds, kFields, values, &extra)) return -1;
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "pyapi/ref.h"

namespace quenlo {

struct KeywordField {
    const char *name;
    bool required;
};

// Refuses positional arguments and missing required keywords (TypeError
// naming the first one missing, in field order); fills `values` with the
// declared keywords and `extra` with a dict of the rest (left empty when
// there are none).
bool split_keywords(PyObject *self, PyObject *args, PyObject *kwds, const KeywordField *fields, size_t count,
                    PyObject **values, py::Ref *extra);

template <size_t N>
bool split_keywords(PyObject *self, PyObject *args, PyObject *kwds, const KeywordField (&fields)[N],
                    PyObject **values, py::Ref *extra) {
    return split_keywords(self, args, kwds, fields, N, values, extra);
}

// The UTF-8 text of a str `ticker` (valid while `value` lives); TypeError
// for anything that is not a str.
bool ticker_text(PyObject *value, const char **text);

// Float conversions; an absent value (null) gives `fallback`.
bool to_double(PyObject *value, double fallback, double *out);
// 32-bit and 64-bit integer conversions with the interpreter's standard
// OverflowError texts; an absent value gives `fallback`.
bool to_int32(PyObject *value, int32_t fallback, int32_t *out);
bool to_uint64(PyObject *value, uint64_t fallback, uint64_t *out);

// Adds the undeclared keywords to the object's `__dict__` (nothing for an
// empty Ref).
bool store_extra_keywords(PyObject *self, PyObject *extra);

// The class name of an object without its module path.
const char *short_type_name(PyObject *self);

} // namespace quenlo
