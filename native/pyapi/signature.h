// Binding the arguments of a call to a declared signature.
//
// Every Python-visible method or function with named parameters declares its
// signature once, as a constant, and binds a call against it, with the
// interpreter's standard TypeError texts for wrong counts, unknown keywords,
// keyword names that are not str and arguments given twice:
//
//     static constexpr const char *kNames[] = {"market_date", "days"};
//     static constexpr py::Signature kSig{.function = "trading_days_before", .names = kNames, .required = 2};
//     PyObject *values[2];                      // borrowed; null where absent
//     if (!py::bind(kSig, args, nargs, kwnames, values)) return nullptr;
//
// The signature takes its parameter count N from its name table, and the
// value array is taken as `PyObject *(&)[N]`: an array of any other size does
// not compile, so a name added to the table cannot make the binder write past
// the array. A signature of one parameter may bind into a single variable:
//
//     PyObject *ticker;
//     if (!py::bind(kSig, args, nargs, kwnames, &ticker)) return nullptr;
//
// The bound values are read by parameter name, never by a number: `slot`
// gives a name's index in the table while the code compiles, so a reordered
// table still reads each argument right, and a name the table lacks (or
// declares twice) does not compile:
//
//     PyObject *days = values[kSig.slot("days")];
//
// A signature made at run time (its function name read from the object's
// class) takes the slot from its name table instead: `py::slot(kNames, "days")`.
//
// Parameters from `positional` on are keyword-only; the first `required`
// parameters (in declaration order) must be given. `var_keywords` accepts
// keywords that are not declared (collected into `extra` when asked for).
// `bind` takes a METH_FASTCALL | METH_KEYWORDS call without building a dict;
// `bind_tuple` takes a tp_init / tp_new / tp_call style (tuple, dict) call.
#pragma once

#include <Python.h>

#include "pyapi/ref.h"

#include <concepts>
#include <cstddef>
#include <type_traits>

namespace py {

namespace detail {

// What the binder reads of a signature, whatever its parameter count, so
// that the binder itself is compiled once.
struct SignatureLayout {
    const char *function;
    const char *const *names;
    Py_ssize_t count;
    Py_ssize_t required;
    Py_ssize_t positional;
    bool var_keywords;
};

bool bind(const SignatureLayout &signature, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
          PyObject **values, Ref *extra);
bool bind_tuple(const SignatureLayout &signature, PyObject *args, PyObject *kwds, PyObject **values, Ref *extra);

// Reached only by a `slot` that cannot compile: the call of a function that
// is not constexpr ends the constant evaluation, and the compiler's message
// names the fault.
inline void parameter_name_not_in_table() {}
inline void parameter_name_declared_twice() {}

consteval bool same_name(const char *a, const char *b) {
    while (*a != '\0' && *a == *b) {
        ++a;
        ++b;
    }
    return *a == *b;
}

// A pointer to one variable, as `&value` gives it; an array is not one (it
// would decay to a pointer and slip past the count).
template <class Slot>
concept SingleSlot = std::same_as<std::remove_cvref_t<Slot>, PyObject **>;

} // namespace detail

// The index of the parameter `name` in `names`, worked out while the code
// compiles (nothing is left of it at run time); a name the table lacks, or
// holds more than once, does not compile.
template <std::size_t N>
consteval std::size_t slot(const char *const (&names)[N], const char *name) {
    std::size_t found = N;
    for (std::size_t i = 0; i < N; ++i) {
        if (!detail::same_name(names[i], name)) continue;
        if (found != N) detail::parameter_name_declared_twice();
        found = i;
    }
    if (found == N) detail::parameter_name_not_in_table();
    return found;
}

template <std::size_t N>
struct Signature {
    const char *function;          // the name in messages, without "()"
    const char *const (&names)[N]; // every parameter, positional ones first
    Py_ssize_t required = 0;       // the leading parameters that must be given
    Py_ssize_t positional = -1;    // how many may be given by position; -1: all
    bool var_keywords = false;     // undeclared keywords accepted

    // Made from the fields above with the signature, never written: a call
    // hands the binder its address, as cheap as a signature without a count.
    detail::SignatureLayout layout{function, names, static_cast<Py_ssize_t>(N), required, positional, var_keywords};

    // Where the value of parameter `name` lands in the bound array.
    consteval std::size_t slot(const char *name) const { return py::slot(names, name); }
};

// A call that declares no parameter: nothing by position, and keywords only
// when `var_keywords` ("format(**kwargs)"). Spelled `py::Signature<0>{...}`,
// since there is no name table to take the count from.
template <>
struct Signature<0> {
    const char *function;
    bool var_keywords = false;

    detail::SignatureLayout layout{function, nullptr, 0, 0, -1, var_keywords};
};

// Fills values[0 .. N) with borrowed references (null where not given).
// Undeclared keywords go into `*extra` (a new dict, created even when empty;
// each under the plain str of its name) when `extra` is given and the
// signature accepts them; otherwise they are ignored (var_keywords) or
// refused.
template <std::size_t N>
bool bind(const Signature<N> &signature, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
          PyObject *(&values)[N], Ref *extra = nullptr) {
    return detail::bind(signature.layout, args, nargs, kwnames, values, extra);
}

// A signature of one parameter may fill one variable instead (`&value`).
template <detail::SingleSlot Slot>
bool bind(const Signature<1> &signature, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames, Slot &&value,
          Ref *extra = nullptr) {
    return detail::bind(signature.layout, args, nargs, kwnames, value, extra);
}

template <std::size_t N>
bool bind_tuple(const Signature<N> &signature, PyObject *args, PyObject *kwds, PyObject *(&values)[N],
                Ref *extra = nullptr) {
    return detail::bind_tuple(signature.layout, args, kwds, values, extra);
}

template <detail::SingleSlot Slot>
bool bind_tuple(const Signature<1> &signature, PyObject *args, PyObject *kwds, Slot &&value, Ref *extra = nullptr) {
    return detail::bind_tuple(signature.layout, args, kwds, value, extra);
}

bool bind_tuple(const Signature<0> &signature, PyObject *args, PyObject *kwds, Ref *extra = nullptr);

// Binds a call of one parameter declared as a C double (as `to_c_double`
// converts it): the common shape of the "from unix seconds" methods.
bool bind_double(const Signature<1> &signature, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                 double *out);

// TypeError "<function>() takes no arguments" unless the call has none.
bool bind_none_tuple(const char *function, PyObject *args, PyObject *kwds);

} // namespace py
