// Arguments of the record constructors: every record class takes keywords
// only; declared fields are converted (pyapi/constructor_args.h), any other
// keyword is stored in the object's `__dict__`.
//
//     static constexpr const char *kNames[] = {"ticker", "timestamp", "price"};
//     PyObject *values[3];   // borrowed; null where a keyword is absent
//     py::Ref extra;         // the undeclared keywords (a dict)
//     if (!py::bind_tuple(record_signature(self, kNames, /*required=*/2), args, kwds, values, &extra)) return -1;
//     PyObject *price = values[py::slot(kNames, "price")]; // read by name, from the table
#pragma once

#include <Python.h>

#include <cstddef>

#include "pyapi/arg_errors.h"
#include "pyapi/constructor_args.h"
#include "pyapi/ref.h"
#include "pyapi/signature.h"

namespace quenlo {

// The signature of a record constructor: keyword-only `names`, the first
// `required` of them needed, undeclared keywords collected. Made at each call,
// since its messages name the object's own class (a subclass's name too).
template <std::size_t N>
py::Signature<N> record_signature(PyObject *self, const char *const (&names)[N], Py_ssize_t required) {
    return {.function = py::short_type_name(Py_TYPE(self)), .names = names, .required = required, .positional = 0,
            .var_keywords = true};
}

} // namespace quenlo
