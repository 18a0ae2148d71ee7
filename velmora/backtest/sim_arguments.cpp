// Argument handling of the Python-visible methods: positional and keyword
// arguments matched against a signature with the interpreter's own texts.
#include <new>
#include <vector>

#include "backtest/fillwright_internal.h"

namespace fillwright {

using py::Ref;

namespace {

// Searches the declared names in order and returns the first index whose name equals the keyword,
// or -1 when none does.
Py_ssize_t declared_index(const Signature &signature, PyObject *name) {
    for (Py_ssize_t i = 0; i < signature.count; ++i) {
        if (PyUnicode_CompareWithASCIIString(name, signature.names[i]) == 0) return i;
    }
    return -1;
}

// A declared name fills its slot once; a second value for the same slot, from a positional or a
// repeated keyword, raises the interpreter's "multiple values" TypeError. An undeclared name is
// refused unless var_keywords is set, then dropped when there is no extra, or stored in a dict
// made on first need.
bool store_keyword(const Signature &signature, PyObject *name, PyObject *value, PyObject **values, Ref *extra) {
    const Py_ssize_t at = declared_index(signature, name);
    if (at >= 0) {
        if (values[at] != nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", signature.function,
                         signature.names[at]);
            return false;
        }
        values[at] = value;
        return true;
    }
    if (!signature.var_keywords) {
        PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", signature.function, name);
        return false;
    }
    if (extra == nullptr) return true; // collected by nobody: ignored
    if (!*extra) {
        *extra = Ref::steal(PyDict_New());
        if (!*extra) return false;
    }
    // PyDict_SetItem takes its own references, so the borrowed name and value are enough here.
    return PyDict_SetItem(extra->get(), name, value) == 0;
}

} // namespace

bool parse_arguments(const Signature &signature, PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames,
                     PyObject **values, Ref *extra) {
    // Slots are cleared first, so null means absent and store_keyword can detect a duplicate.
    for (Py_ssize_t i = 0; i < signature.count; ++i) values[i] = nullptr;
    // values has only count slots, so excess positionals are refused before anything is copied.
    if (nargs > signature.count) {
        PyErr_Format(PyExc_TypeError, "%s() takes at most %zd positional argument%s (%zd given)", signature.function,
                     signature.count, signature.count == 1 ? "" : "s", nargs);
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) values[i] = args[i];
    const Py_ssize_t nkw = kwnames != nullptr ? PyTuple_GET_SIZE(kwnames) : 0;
    for (Py_ssize_t i = 0; i < nkw; ++i) {
        // With vectorcall, the keyword values follow the nargs positionals in args, in kwnames
        // order.
        if (!store_keyword(signature, PyTuple_GET_ITEM(kwnames, i), args[nargs + i], values, extra)) return false;
    }
    // A var_keywords signature always hands back a dict, empty when there were no extras, so
    // callers such as sim_on_report can use it without a null check.
    if (extra != nullptr && !*extra && signature.var_keywords) {
        *extra = Ref::steal(PyDict_New());
        if (!*extra) return false;
    }
    // The required names are the first `required` ones, reported 1-based: a missing 'order' in
    // launch_order gives "(pos 1)".
    for (Py_ssize_t i = 0; i < signature.required; ++i) {
        if (values[i] == nullptr) {
            PyErr_Format(PyExc_TypeError, "%s() missing required argument '%s' (pos %zd)", signature.function,
                         signature.names[i], i + 1);
            return false;
        }
    }
    return true;
}

bool parse_tuple_arguments(const Signature &signature, PyObject *args, PyObject *kwds, PyObject **values,
                           Ref *extra) {
    // A null tuple or dict counts as empty.
    const Py_ssize_t nargs = args != nullptr ? PyTuple_GET_SIZE(args) : 0;
    const Py_ssize_t nkw = kwds != nullptr ? PyDict_GET_SIZE(kwds) : 0;
    std::vector<PyObject *> stack;
    try {
        // Reserving once keeps push_back from reallocating; a failed allocation becomes
        // MemoryError instead of a C++ exception.
        stack.reserve(static_cast<size_t>(nargs + nkw));
    } catch (const std::bad_alloc &) {
        PyErr_NoMemory();
        return false;
    }
    for (Py_ssize_t i = 0; i < nargs; ++i) stack.push_back(PyTuple_GET_ITEM(args, i));
    Ref kwnames;
    if (nkw != 0) {
        kwnames = Ref::steal(PyTuple_New(nkw));
        if (!kwnames) return false;
        Py_ssize_t pos = 0, i = 0;
        PyObject *key = nullptr, *value = nullptr;
        // Keys and values are taken in the same dict order, so kwnames[i] matches stack[nargs +
        // i].
        while (PyDict_Next(kwds, &pos, &key, &value)) {
            // PyTuple_SET_ITEM steals a reference, so the borrowed key is given one of its own
            // first.
            PyTuple_SET_ITEM(kwnames.get(), i++, Ref::borrow(key).release());
            stack.push_back(value);
        }
    }
    // The values stay alive: the caller's tuple and dict hold them.
    return parse_arguments(signature, stack.data(), nargs, kwnames.get(), values, extra);
}

} // namespace fillwright
