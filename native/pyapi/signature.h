// Binding the arguments of a call to a declared signature.
//
// Every Python-visible method or function with named parameters declares its
// signature once and binds a call against it, with the interpreter's standard
// TypeError texts for wrong counts, unknown keywords and arguments given twice:
//
//     static constexpr const char *kNames[] = {"market_date", "days"};
//     static constexpr py::Signature kSig{"trading_days_before", kNames, /*required=*/2};
//     PyObject *values[2];                                   // borrowed; null where absent
//     if (!py::bind(kSig, args, nargs, kwnames, values)) return nullptr;
//
// Parameters from `positional` on are keyword-only; the first `required`
// parameters (in declaration order) must be given. `var_keywords` accepts
// keywords that are not declared (collected into `extra` when asked for).
// `bind` takes a METH_FASTCALL | METH_KEYWORDS call without building a dict;
// `bind_tuple` takes a tp_init / tp_new / tp_call style (tuple, dict) call.
#pragma once

#include <Python.h>

#include "pyapi/ref.h"

#include <cstddef>
#include <span>

namespace py {

struct Signature {
    const char *function;              // the name in messages, without "()"
    std::span<const char *const> names; // every parameter, positional ones first
    Py_ssize_t required = 0;           // the leading parameters that must be given
    Py_ssize_t positional = -1;        // how many may be given by position; -1: all
    bool var_keywords = false;         // undeclared keywords accepted

    constexpr Py_ssize_t count() const { return static_cast<Py_ssize_t>(names.size()); }
    constexpr Py_ssize_t max_positional() const { return positional < 0 ? count() : positional; }
};

// Fills values[0 .. count) with borrowed references (null where not given).
// Undeclared keywords go into `*extra` (a new dict, created even when empty)
// when `extra` is given and the signature accepts them; otherwise they are
// ignored (var_keywords) or refused.
bool bind(const Signature &signature, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, PyObject **values,
          Ref *extra = nullptr);

bool bind_tuple(const Signature &signature, PyObject *args, PyObject *kwds, PyObject **values, Ref *extra = nullptr);

// Binds a call of one parameter declared as a C double (as `to_c_double`
// converts it): the common shape of the "from unix seconds" methods.
bool bind_double(const Signature &signature, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, double *out);

// TypeError "<function>() takes no arguments" unless the call has none.
bool bind_none(const char *function, Py_ssize_t nargs, PyObject *kwnames);
bool bind_none_tuple(const char *function, PyObject *args, PyObject *kwds);

} // namespace py
