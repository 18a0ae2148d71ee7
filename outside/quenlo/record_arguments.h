// Arguments of the record constructors: every record class takes keywords
// only; declared fields are converted, any other keyword is stored in the
// object's `__dict__`.
//
//     static constexpr const char *kNames[] = {"ticker", "timestamp", "price"};
//     PyObject *values[3];   // borrowed; null where a keyword is absent
//     py::Ref extra;         // the undeclared keywords (a dict)
//     if (!py::bind_tuple(record_signature(self, kNames, /*required=*/2), args, kwds, values, &extra)) return -1;
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>

#include "pyapi/ref.h"
#include "pyapi/signature.h"

namespace quenlo {

// The class name of an object without its module path.
const char *short_type_name(PyObject *self);

// The signature of a record constructor: keyword-only `names`, the first
// `required` of them needed, undeclared keywords collected. Made at each call,
// since its messages name the object's own class (a subclass's name too).
template <std::size_t N>
py::Signature<N> record_signature(PyObject *self, const char *const (&names)[N], Py_ssize_t required) {
    return {.function = short_type_name(self), .names = names, .required = required, .positional = 0,
            .var_keywords = true};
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

// Adds the undeclared keywords (a dict, or null) to the object's `__dict__`.
bool store_extra_keywords(PyObject *self, PyObject *extra);

} // namespace quenlo
